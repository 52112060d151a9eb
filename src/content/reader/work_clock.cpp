#include "content/reader/work_clock.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qs::readers {

namespace {

using std::chrono::milliseconds;

// How often a call looks at its reader while it waits for it.
constexpr milliseconds kTick{50};
// Time a reader spends stopped or waiting for a processor is given back to it, up to this much
// (or ten times its message's budget); past it the reader is ended as held up, which is not the
// message's doing.
constexpr milliseconds kHeldUpGrace{60000};

// The text of a small /proc file, in one read: a reader is looked at on every tick, and stream
// objects cost more than the look.
std::string read_proc(pid_t pid, const char* name) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

ReaderStat read_stat(pid_t pid, bool with_wait) {
  ReaderStat s;
  const std::string line = read_proc(pid, "stat");
  const size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return s;
  // Field 3 is the state, 14 and 15 the processor time, 24 the resident pages.
  const char* p = line.c_str() + close + 2;
  s.state = *p;
  unsigned long long values[25] = {};
  for (int field = 3; field <= 24; ++field) {
    char* end = nullptr;
    values[field] = std::strtoull(p, &end, 10);
    p = std::strchr(p, ' ');
    if (!p) break;
    ++p;
  }
  static const long ticks = ::sysconf(_SC_CLK_TCK);
  static const long page = ::sysconf(_SC_PAGESIZE);
  if (ticks > 0) s.cpu = milliseconds((values[14] + values[15]) * 1000 / static_cast<unsigned long long>(ticks));
  s.resident = static_cast<std::size_t>(values[24]) * static_cast<std::size_t>(page);
  if (!with_wait) return s;
  const std::string sched = read_proc(pid, "schedstat");
  char* end = nullptr;
  std::strtoull(sched.c_str(), &end, 10);  // time it ran
  if (end && end != sched.c_str()) s.waited = milliseconds(std::strtoull(end, nullptr, 10) / 1000000);
  return s;
}

WorkClock::Verdict WorkClock::wait(int fd, short events) {
  for (;;) {
    const milliseconds asked =
        std::clamp(std::chrono::duration_cast<milliseconds>(budget_.left()), milliseconds(0), kTick);
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(asked.count()));
    if (ready > 0) {
      charge_wall(asked);
      return Verdict::Ready;
    }
    if (ready < 0 && errno != EINTR) return Verdict::Failed;
    if (const std::optional<Verdict> v = tick(asked)) return *v;
  }
}

void WorkClock::charge_wall(milliseconds asked) {
  const auto now = Clock::now();
  budget_.worked += std::min<Clock::duration>(now - last_, asked + kTick);
  last_ = now;
}

std::optional<WorkClock::Verdict> WorkClock::tick(milliseconds asked) {
  const auto before = budget_.worked;
  charge_wall(asked);
  const ReaderStat s = read_stat(reader_);
  // Its own processor time on this message past the budget ends it at once, however much time was
  // given back.
  if (s.cpu - budget_.cpu_base >= budget_.allowed) return Verdict::Late;
  const auto credit = budget_.worked - before;
  if (s.state == 'T' || s.state == 't') {
    budget_.given_back += credit;
    budget_.worked = before;
  } else if (saw_wait_) {
    const auto waited = std::min<Clock::duration>(s.waited - waited_, credit);
    budget_.given_back += waited;
    budget_.worked -= waited;
  }
  waited_ = s.waited;
  saw_wait_ = true;
  if (budget_.given_back > std::max<Clock::duration>(kHeldUpGrace, budget_.allowed * 10)) return Verdict::HeldUp;
  if (budget_.spent()) return Verdict::Late;
  return std::nullopt;
}

}  // namespace qs::readers
