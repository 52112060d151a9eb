#include "util/log.hpp"

#include <cstdio>
#include <string>

namespace qs {

void log_line(std::string_view text) noexcept {
  try {
    std::string line = "[quillstork] ";
    line.append(text).push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // Out of memory for a diagnostic: there is nothing better to do with it.
  }
}

}  // namespace qs
