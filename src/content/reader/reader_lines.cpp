#include "content/reader/reader_lines.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>

#include "content/limits.hpp"
#include "util/log.hpp"

namespace qs::readers {

namespace {

using Clock = std::chrono::steady_clock;

// All readers' lines together: a bucket that fills at the rate and holds a burst.
class Rate {
 public:
  // Whether a line may go out now; a line that may not is counted, and the next that may says how
  // many went before it unwritten.
  bool take() {
    std::uint64_t skipped = 0;
    {
      std::lock_guard guard(lock_);
      const auto now = Clock::now();
      const double seconds = std::chrono::duration<double>(now - last_).count();
      last_ = now;
      tokens_ = std::min<double>(content_limits::kReaderLogBurst,
                                 tokens_ + seconds * content_limits::kReaderLogLinesPerSecond);
      if (tokens_ < 1) {
        ++skipped_;
        return false;
      }
      tokens_ -= 1;
      skipped = std::exchange(skipped_, 0);
    }
    if (skipped > 0)
      log_line(std::to_string(skipped) + " lines of readers were left out: readers said too much at once");
    return true;
  }

 private:
  std::mutex lock_;
  double tokens_ = content_limits::kReaderLogBurst;  // guarded by lock_
  Clock::time_point last_ = Clock::now();            // guarded by lock_
  std::uint64_t skipped_ = 0;                        // guarded by lock_
};

Rate& rate() {
  static Rate* r = new Rate();  // readers may still answer while the program ends
  return *r;
}

}  // namespace

void log_reader_line(MessageLines& lines, std::string_view line) {
  if (lines.kept >= content_limits::kReaderLogLinesPerMessage) {
    ++lines.left_out;
    return;
  }
  ++lines.kept;
  if (rate().take()) log_line(line);
}

void log_lines_left_out(const MessageLines& lines, std::string_view what) {
  if (lines.left_out == 0 || !rate().take()) return;
  log_line(std::to_string(lines.left_out) + " more lines of the readers of " + std::string(what) + " were left out");
}

}  // namespace qs::readers
