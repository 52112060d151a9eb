#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "util/app_error.hpp"

namespace qs {

void fill_random(std::span<std::uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      internal_fault(kFaultRandom);
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace qs
