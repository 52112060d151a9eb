#include "util/log.hpp"

#include <cstdio>
#include <string>

namespace qs {

namespace {
LogSink log_sink = nullptr;
}  // namespace

void set_log_sink(LogSink sink) noexcept { log_sink = sink; }

void log_line(std::string_view text) noexcept {
  if (log_sink) {
    log_sink(text);
    return;
  }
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
