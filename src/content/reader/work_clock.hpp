// How much a reader worked on one message, over all the calls of its reading: the wall time the
// program waited for its answers, less what the program spent not running, what the reader spent
// stopped and what it spent waiting for a processor. A message's reading has one budget, whatever
// the number of its calls; what its reader did for earlier messages never counts.
// Values of one thread.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>

namespace qs::readers {

using Clock = std::chrono::steady_clock;

// What /proc says of a reader: its state letter, its processor time, its resident memory, and its
// time waiting for a processor (zero where the kernel does not count it, or where not asked for).
struct ReaderStat {
  char state = '?';
  std::chrono::milliseconds cpu{0};
  std::size_t resident = 0;  // bytes
  std::chrono::milliseconds waited{0};
};
ReaderStat read_stat(pid_t pid, bool with_wait = true);

// One message's budget.
struct Budget {
  explicit Budget(Clock::duration allowed) : allowed(allowed) {}
  Clock::duration left() const { return std::max(allowed - worked, Clock::duration::zero()); }
  bool spent() const { return worked >= allowed; }

  Clock::duration allowed;
  Clock::duration worked{0};
  Clock::duration given_back{0};
  // The processor time of the message's reader when the message began on it: a reader of a run
  // worked for earlier messages before.
  std::chrono::milliseconds cpu_base{0};
};

// Charges one call's wait on the reader `reader` to `budget`.
class WorkClock {
 public:
  WorkClock(pid_t reader, Budget& budget) : reader_(reader), budget_(budget), last_(Clock::now()) {}

  enum class Verdict { Ready, Late, HeldUp, Failed };

  // Waits until `fd` is ready for `events`.
  Verdict wait(int fd, short events);

  // The program's own work on the answer counts against the message too.
  void charge(Clock::duration work) { budget_.worked += work; }
  bool past_deadline() const { return budget_.spent(); }

 private:
  void charge_wall(std::chrono::milliseconds asked);
  std::optional<Verdict> tick(std::chrono::milliseconds asked);

  pid_t reader_;
  Budget& budget_;
  Clock::time_point last_;
  std::chrono::milliseconds waited_{0};
  bool saw_wait_ = false;
};

}  // namespace qs::readers
