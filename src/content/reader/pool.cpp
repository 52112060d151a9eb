#include "content/reader/pool.hpp"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "content/limits.hpp"
#include "content/reader/maker.hpp"
#include "content/reader/wire.hpp"
#include "content/texts.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

using readers::end_reader;
using readers::exit_description;
using readers::exit_status_within;
using readers::Made;
using readers::Reader;
using readers::reap;
using readers::Settings;
using readers::signal_name;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Readers made ahead, so that making one is off a caller's path.
constexpr std::size_t kSpareReaders = 1;
// How often a call looks at its reader while it waits for it.
constexpr milliseconds kTick{50};
// Time a reader spends stopped or waiting for a processor is given back to it, up to this much
// (or ten times its deadline); past it the reader is ended as held up, which is not the message's
// doing.
constexpr milliseconds kHeldUpGrace{60000};
// A reader whose channel closed has ended, or is about to: how long to wait for its exit status.
constexpr milliseconds kExitWait{500};

thread_local const std::string* reading = nullptr;
thread_local int open_scopes = 0;

std::string message_being_read() { return reading ? *reading : std::string("a message"); }

std::atomic<bool> program_ending{false};

// The held reader of this thread's outermost ReadingMessage scope.
thread_local std::optional<Reader> scope_reader;

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return content_limits::kMinReaders;
  return static_cast<unsigned>(CPU_COUNT(&set));
}

ReaderLimits initial_limits() {
  return ReaderLimits{content_limits::kReaderDeadlineFixed, content_limits::kReaderDeadlinePerMiB,
                      content_limits::kReaderMemory,
                      std::clamp(usable_cores(), content_limits::kMinReaders, content_limits::kMaxReaders)};
}

std::filesystem::path reader_beside_program() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / "quillstork-reader";
}

// Hands out readers, each to one caller for one message, at most `readers` at once.
class Pool {
 public:
  Pool() { settings_.program = reader_beside_program(); }

  ReaderLimits limits() {
    std::lock_guard guard(lock_);
    return limits_;
  }

  void set_limits(const ReaderLimits& limits) {
    std::lock_guard guard(lock_);
    // A template sets its readers' memory ceiling when it starts; deadlines are the calls' own.
    if (limits.memory != limits_.memory) {
      settings_.memory = limits.memory;
      renew();
    }
    limits_ = limits;
    freed_.notify_all();
  }

  void set_program(const std::filesystem::path& program) {
    std::lock_guard guard(lock_);
    settings_.program = program.empty() ? reader_beside_program() : program;
    renew();
  }

  void set_landlock(bool allowed) {
    std::lock_guard guard(lock_);
    settings_.landlock = allowed;
    renew();
  }

  // A reader no caller has used: one made ahead, or one made now.
  Made take() {
    std::unique_lock guard(lock_);
    freed_.wait(guard, [&] { return busy_ < limits_.readers; });
    ++busy_;
    while (!spares_.empty()) {
      Reader r = spares_.back();
      spares_.pop_back();
      if (r.generation == settings_.generation) {
        make_spares();
        return Made{r, {}};
      }
      guard.unlock();
      end_reader(r);
      guard.lock();
    }
    const Settings settings = settings_;
    guard.unlock();
    Made made = maker_.make(settings).get();
    guard.lock();
    if (!made.reader) {
      --busy_;
      freed_.notify_one();
    } else {
      make_spares();
    }
    return made;
  }

  // Ends a reader taken from the pool. Its exit is reaped off the caller's path: tearing down a
  // process takes milliseconds.
  void give_back(Reader& r) {
    ::kill(r.pid, SIGKILL);
    ::close(r.channel);
    reaper_.post([pid = r.pid] { reap(pid); });
    lost();
  }

  // A reader taken from the pool that has ended leaves its place to another.
  void lost() {
    {
      std::lock_guard guard(lock_);
      --busy_;
    }
    freed_.notify_one();
  }

 private:
  // REQUIRES: lock_ held. Readers made from here on come from a new template.
  void renew() {
    ++settings_.generation;
    for (Reader& r : spares_) {
      ::kill(r.pid, SIGKILL);
      maker_.post([r] { end_reader(r); });
    }
    spares_.clear();
  }

  // REQUIRES: lock_ held.
  void make_spares() {
    while (spares_.size() + making_ < kSpareReaders) {
      ++making_;
      maker_.make_then(settings_, [this](Made made) {
        std::unique_lock guard(lock_);
        --making_;
        if (!made.reader) return;
        if (made.reader->generation == settings_.generation) {
          spares_.push_back(*made.reader);
          return;
        }
        guard.unlock();
        end_reader(*made.reader);
      });
    }
  }

  readers::Maker maker_;
  readers::Worker reaper_{"qs-reaper"};
  std::mutex lock_;
  std::condition_variable freed_;
  ReaderLimits limits_ = initial_limits();                         // guarded by lock_
  Settings settings_{{}, content_limits::kReaderMemory, true, 0};  // guarded by lock_
  std::vector<Reader> spares_;                                     // guarded by lock_
  std::size_t making_ = 0;                                         // spares being made; guarded by lock_
  unsigned busy_ = 0;                                              // readers handed out; guarded by lock_
};

// Never destroyed: threads may still read mail while the program ends, and the readers end on
// their own when the program's ends of their channels close.
// A child of fork() (tests that kill a writer midway) has none of the parent's threads, and shares
// its template and readers with the parent: it starts a pool of its own, leaving the parent's be.
std::atomic<bool> forked{false};

Pool& pool() {
  static std::atomic<Pool*> p = [] {
    std::atexit([] { program_ending = true; });
    ::pthread_atfork(nullptr, nullptr, [] { forked = true; });
    return new Pool();
  }();
  if (forked.exchange(false)) p = new Pool();
  return *p.load();
}

// What /proc says of a reader: its state letter, its processor time, and its time waiting for a
// processor (zero where the kernel does not count it).
struct ReaderStat {
  char state = '?';
  milliseconds cpu{0};
  milliseconds waited{0};
};

ReaderStat read_stat(pid_t pid) {
  ReaderStat s;
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat(dir + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size()) {
      std::istringstream rest(line.substr(close + 2));
      std::string field;
      unsigned long long utime = 0, stime = 0;
      rest >> s.state;
      // Fields 4 to 13 come before utime (14) and stime (15).
      for (int k = 0; k < 10 && rest >> field; ++k) {
      }
      rest >> utime >> stime;
      const long ticks = ::sysconf(_SC_CLK_TCK);
      if (ticks > 0) s.cpu = milliseconds((utime + stime) * 1000 / static_cast<unsigned long long>(ticks));
    }
  }
  std::ifstream schedstat(dir + "/schedstat");
  unsigned long long ran = 0, waited = 0;
  if (schedstat >> ran >> waited) s.waited = milliseconds(waited / 1000000);
  return s;
}

// The time a reader worked on a call: the wall time while it waits, less what the program spent not
// running (its waits came back much later than asked), what the reader spent stopped and what it
// spent waiting for a processor. Its own processor time past the deadline ends the call at once.
class WorkClock {
 public:
  WorkClock(pid_t reader, milliseconds allowed) : reader_(reader), allowed_(allowed), last_(Clock::now()) {}

  enum class Verdict { Ready, Late, HeldUp, Failed };

  // Waits until `fd` is ready for `events`.
  Verdict wait(int fd, short events) {
    for (;;) {
      const auto left = std::chrono::duration_cast<milliseconds>(allowed_ - worked_);
      const milliseconds asked = std::clamp(left, milliseconds(0), kTick);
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

  // The program's own work on the answer counts against the call too.
  void charge(Clock::duration work) { worked_ += work; }
  bool past_deadline() const { return worked_ >= allowed_; }

 private:
  void charge_wall(milliseconds asked) {
    const auto now = Clock::now();
    worked_ += std::min<Clock::duration>(now - last_, asked + kTick);
    last_ = now;
  }

  std::optional<Verdict> tick(milliseconds asked) {
    const auto before = worked_;
    charge_wall(asked);
    const ReaderStat s = read_stat(reader_);
    if (s.cpu >= allowed_) return Verdict::Late;
    auto credit = worked_ - before;
    if (s.state == 'T' || s.state == 't') {
      given_back_ += credit;
      worked_ = before;
    } else if (saw_wait_) {
      const auto waited = std::min<Clock::duration>(s.waited - waited_, credit);
      given_back_ += waited;
      worked_ -= waited;
    }
    waited_ = s.waited;
    saw_wait_ = true;
    if (given_back_ > std::max<Clock::duration>(kHeldUpGrace, allowed_ * 10)) return Verdict::HeldUp;
    if (worked_ >= allowed_) return Verdict::Late;
    return std::nullopt;
  }

  pid_t reader_;
  Clock::duration allowed_;
  Clock::time_point last_;
  Clock::duration worked_{0};
  Clock::duration given_back_{0};
  milliseconds waited_{0};
  bool saw_wait_ = false;
};

// How a call on one reader went.
enum class Outcome { Done, Ended, Late, Malformed, HeldUp };

Outcome of(WorkClock::Verdict v) {
  switch (v) {
    case WorkClock::Verdict::Ready: return Outcome::Done;
    case WorkClock::Verdict::Late: return Outcome::Late;
    case WorkClock::Verdict::HeldUp: return Outcome::HeldUp;
    case WorkClock::Verdict::Failed: return Outcome::Ended;
  }
  return Outcome::Ended;
}

Outcome send_all(int fd, std::string_view bytes, WorkClock& clock) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (Outcome o = of(clock.wait(fd, POLLOUT)); o != Outcome::Done) return o;
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Outcome::Ended;
    sent += static_cast<size_t>(n);
  }
  return Outcome::Done;
}

// Reads until `out` holds `size` bytes. The buffer grows as bytes arrive, not by what a header
// declared.
Outcome receive(int fd, std::string& out, size_t size, WorkClock& clock) {
  constexpr size_t kChunk = size_t{1} << 20;
  while (out.size() < size) {
    if (Outcome o = of(clock.wait(fd, POLLIN)); o != Outcome::Done) return o;
    const size_t have = out.size();
    out.resize(std::min(size, have + kChunk));
    const ssize_t n = ::recv(fd, out.data() + have, out.size() - have, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      out.resize(have);
      continue;
    }
    if (n <= 0) return Outcome::Ended;
    out.resize(have + static_cast<size_t>(n));
  }
  return Outcome::Done;
}

Clock::duration thread_cpu_time() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The answer's log lines go to the program's log; false when they are no honest reader's.
bool log_reader_lines(WireIn& in) {
  const std::uint64_t lines = in.u64();
  if (lines > kReaderLogLines) return false;
  for (std::uint64_t k = 0; k < lines && in.ok(); ++k) {
    const std::string line = in.text();
    if (line.size() > kReaderLogLineBytes) return false;
    std::string clean = to_valid_utf8(line);
    std::replace_if(
        clean.begin(), clean.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    log_line(clean);
  }
  return in.finished();
}

Outcome exchange(const Reader& r, std::string_view frame, size_t answer_cap, WorkClock& clock,
                 const std::function<bool(WireIn&)>& read_answer) {
  if (Outcome o = send_all(r.channel, frame, clock); o != Outcome::Done) return o;
  std::string header;
  if (Outcome o = receive(r.channel, header, kFrameHeaderBytes, clock); o != Outcome::Done) return o;
  std::uint32_t size = 0;
  std::memcpy(&size, header.data(), kFrameHeaderBytes);
  if (size < 1 || size > answer_cap) return Outcome::Malformed;
  std::string payload;
  if (Outcome o = receive(r.channel, payload, size, clock); o != Outcome::Done) return o;
  // Decoding is the program's own work, measured as such: a paused program does not count.
  const auto start = thread_cpu_time();
  WireIn in(payload);
  const bool decoded =
      static_cast<ReaderStatus>(in.u8()) == ReaderStatus::Done && read_answer(in) && log_reader_lines(in);
  clock.charge(thread_cpu_time() - start);
  return decoded && !clock.past_deadline() ? Outcome::Done : Outcome::Malformed;
}

// A signal a process raises on itself when its own code goes wrong.
bool self_raised(int sig) {
  return sig == SIGABRT || sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGSYS || sig == SIGFPE;
}

// Why a call failed, and whether the message caused it.
struct Failure {
  std::string cause;  // for the log
  bool message_s = true;
  std::string for_user;  // when not the message's
};

// Ends the reader (reaped, its channel closed) and says why the call failed.
Failure failure_of(Outcome outcome, const Reader& r, milliseconds allowed) {
  switch (outcome) {
    case Outcome::Late:
      end_reader(r);
      return {"it ran past its deadline of " + std::to_string(allowed.count()) + " ms", true, {}};
    case Outcome::Malformed: end_reader(r); return {"its answer was malformed", true, {}};
    case Outcome::HeldUp:
      end_reader(r);
      return {"it was held up past its deadline", false, std::string(content_texts::kReaderHeldUp)};
    case Outcome::Done:
    case Outcome::Ended: break;
  }
  const std::optional<int> status = exit_status_within(r.pid, kExitWait);
  if (!status) {
    end_reader(r);
    return {"it closed its channel without answering", true, {}};
  }
  ::close(r.channel);
  const std::string description = exit_description(*status);
  if (WIFSIGNALED(*status) && !self_raised(WTERMSIG(*status))) {
    return {description, false, std::string(content_texts::kReaderEndedFromOutside) + signal_name(WTERMSIG(*status))};
  }
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == kReaderOutOfMemory)
    return {"it passed its memory ceiling", true, {}};
  return {description, true, {}};
}

void log_failure(std::string_view step, std::string_view cause) {
  log_line("could not read " + message_being_read() + " (" + std::string(step) + "): " + std::string(cause));
}

// A reader for this thread's call: its scope's, or one of its own.
class Held {
 public:
  Held() : in_scope_(open_scopes > 0) {}
  ~Held() {
    if (!in_scope_ && own_) pool().give_back(*own_);
  }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  // None, with the cause, when none could be made.
  Reader* get(std::string& cause) {
    std::optional<Reader>& slot = this->slot();
    if (!slot) {
      Made made = pool().take();
      if (!made.reader) {
        cause = std::move(made.cause);
        return nullptr;
      }
      slot = made.reader;
    }
    return &*slot;
  }

  // The reader failed and has been reaped: its place goes to another.
  void lost() {
    slot().reset();
    pool().lost();
  }

 private:
  std::optional<Reader>& slot() { return in_scope_ ? scope_reader : own_; }
  bool in_scope_;
  std::optional<Reader> own_;
};

}  // namespace

ReaderLimits default_reader_limits() { return initial_limits(); }

void set_reader_limits(const ReaderLimits& limits) { pool().set_limits(limits); }

void set_reader_program_for_tests(const std::filesystem::path& program) { pool().set_program(program); }

void set_reader_landlock_for_tests(bool allowed) { pool().set_landlock(allowed); }

bool call_reader(std::string_view step, std::string frame, std::size_t input_bytes,
                 const std::function<bool(WireIn&)>& read_answer) {
  const ReaderLimits limits = pool().limits();
  const auto per_input = milliseconds(
      static_cast<long long>(static_cast<double>(limits.deadline_per_mib.count()) * input_bytes / (1 << 20)));
  const auto allowed = (limits.deadline_fixed + per_input) * content_limits::kReaderSlowdown;
  const size_t cap = content_limits::kReaderAnswerBytesFixed +
                     content_limits::kReaderAnswerBytesPerByte * std::max(frame.size(), input_bytes);
  std::string cause;
  // A failure that is not the message's is tried once more, on a fresh reader.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Held held;
    Reader* reader = held.get(cause);
    if (!reader) {
      log_failure(step, cause);
      if (cause == content_texts::kReaderOfAnotherBuild) break;
      continue;
    }
    WorkClock clock(reader->pid, allowed);
    const Outcome outcome = exchange(*reader, frame, cap, clock, read_answer);
    if (outcome == Outcome::Done) return true;
    Failure failure = failure_of(outcome, *reader, allowed);
    held.lost();
    log_failure(step, failure.cause);
    if (failure.message_s && !program_ending) return false;
    cause = program_ending ? std::string(content_texts::kProgramEnding) : std::move(failure.for_user);
  }
  throw ReaderUnavailable(cause);
}

ReadingMessage::ReadingMessage(std::string what) : what_(std::move(what)), outer_(reading) {
  reading = &what_;
  ++open_scopes;
}

// The outermost scope ends its message's reader: no reader reads a second message.
ReadingMessage::~ReadingMessage() {
  reading = outer_;
  if (--open_scopes == 0 && scope_reader) {
    pool().give_back(*scope_reader);
    scope_reader.reset();
  }
}

}  // namespace qs
