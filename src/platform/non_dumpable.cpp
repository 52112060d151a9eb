#include "platform/non_dumpable.hpp"

#include <sys/prctl.h>

namespace qs {

bool make_non_dumpable() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

}  // namespace qs
