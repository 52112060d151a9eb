#include "content/reader/pool.hpp"

#include <openssl/evp.h>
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
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "content/limits.hpp"
#include "content/reader/maker.hpp"
#include "content/reader/reader_lines.hpp"
#include "content/reader/wire.hpp"
#include "content/reader/work_clock.hpp"
#include "content/texts.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

using readers::Budget;
using readers::Clock;
using readers::end_reader;
using readers::exit_description;
using readers::exit_status_within;
using readers::Made;
using readers::Reader;
using readers::reap;
using readers::Settings;
using readers::signal_name;
using readers::WorkClock;
using std::chrono::milliseconds;

// Readers made ahead, so that making one is off a caller's path.
constexpr std::size_t kSpareReaders = 1;
// A reader whose channel closed has ended, or is about to: how long to wait for its exit status.
constexpr milliseconds kExitWait{500};
// Messages whose reading failed on fresh readers for a cause not their own, remembered by a
// digest of the failed request; the oldest are forgotten past this many.
constexpr std::size_t kRememberedStrikes = 4096;

thread_local const std::string* reading = nullptr;

std::string message_being_read() { return reading ? *reading : std::string("a message"); }

std::atomic<bool> program_ending{false};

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

// A reader handed out by the pool, and what it read before in its run.
struct Taken {
  std::optional<Reader> reader;
  std::string cause;  // when there is none
  unsigned messages = 0;
  std::size_t bytes = 0;
  milliseconds cpu{0};  // its processor time when its last message ended
};

// A run's reader between two of its messages, which does no work while parked.
struct Parked {
  Reader reader;
  std::uint64_t run = 0;
  unsigned messages = 0;
  std::size_t bytes = 0;
  milliseconds cpu{0};
};

// Hands out readers: `readers` at most at once for bulk work (parked ones included), as many for
// people, and past that for a person who waited.
class Pool {
 public:
  Pool() { settings_.program = reader_beside_program(); }

  ReaderLimits limits() {
    std::lock_guard guard(lock_);
    return limits_;
  }

  void set_limits(const ReaderLimits& limits) {
    std::lock_guard guard(lock_);
    // A template sets its readers' memory ceiling when it starts; budgets are the messages' own.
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

  // A reader for a message of `run` (0 for a person's): one the run parked, unless `fresh`; else one
  // made ahead or made now.
  Taken take(std::uint64_t run, bool fresh) {
    std::unique_lock guard(lock_);
    if (run != 0) {
      // A place for bulk work: a reader the run parked, a free place, or the place of a reader
      // another run parked.
      for (;;) {
        if (!fresh) {
          if (std::optional<Parked> p = unpark(run)) return Taken{p->reader, {}, p->messages, p->bytes, p->cpu};
        }
        if (bulk_busy_ < limits_.readers) break;
        if (!parked_.empty()) {
          end_off_path(parked_.front().reader);
          parked_.erase(parked_.begin());
          --bulk_busy_;
          continue;
        }
        freed_.wait(guard);
      }
      ++bulk_busy_;
    } else {
      const auto until = Clock::now() + limits_.deadline_fixed * content_limits::kReaderSlowdown;
      freed_.wait_until(guard, until, [&] { return person_busy_ < limits_.readers; });
      ++person_busy_;
    }
    while (!spares_.empty()) {
      Reader r = spares_.back();
      spares_.pop_back();
      if (r.generation == settings_.generation) {
        make_spares();
        return Taken{r, {}};
      }
      end_off_path(r);
    }
    const Settings settings = settings_;
    guard.unlock();
    Made made = maker_.make(settings).get();
    guard.lock();
    if (!made.reader) {
      release(run != 0);
    } else {
      make_spares();
    }
    return Taken{made.reader, std::move(made.cause)};
  }

  // The run's next message may take `r`.
  void park(const Parked& p) {
    std::lock_guard guard(lock_);
    parked_.push_back(p);
    freed_.notify_all();  // a bulk taker of another run may end it
  }

  // Ends the run's parked readers.
  void end_run(std::uint64_t run) {
    std::lock_guard guard(lock_);
    std::erase_if(parked_, [&](const Parked& p) {
      if (p.run != run) return false;
      end_off_path(p.reader);
      --bulk_busy_;
      return true;
    });
    freed_.notify_all();
  }

  // Ends a reader taken from the pool. Its exit is reaped off the caller's path: tearing down a
  // process takes milliseconds.
  void give_back(const Reader& r, bool bulk) {
    {
      std::lock_guard guard(lock_);
      end_off_path(r);
    }
    lost(bulk);
  }

  // A reader taken from the pool that has ended leaves its place to another.
  void lost(bool bulk) {
    std::lock_guard guard(lock_);
    release(bulk);
  }

 private:
  // REQUIRES: lock_ held.
  void release(bool bulk) {
    --(bulk ? bulk_busy_ : person_busy_);
    freed_.notify_all();
  }

  // REQUIRES: lock_ held. A reader `run` parked, of this template's generation.
  std::optional<Parked> unpark(std::uint64_t run) {
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
      if (it->run != run) continue;
      const Parked p = *it;
      parked_.erase(it);
      if (p.reader.generation == settings_.generation) return p;
      end_off_path(p.reader);
      --bulk_busy_;
      return std::nullopt;
    }
    return std::nullopt;
  }

  // REQUIRES: lock_ held.
  void end_off_path(const Reader& r) {
    ::kill(r.pid, SIGKILL);
    ::close(r.channel);
    reaper_.post([pid = r.pid] { reap(pid); });
  }

  // REQUIRES: lock_ held. Readers made from here on come from a new template.
  void renew() {
    ++settings_.generation;
    for (Reader& r : spares_) end_off_path(r);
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
        end_off_path(*made.reader);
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
  std::vector<Parked> parked_;                                     // oldest first; guarded by lock_
  std::size_t making_ = 0;                                         // spares being made; guarded by lock_
  unsigned bulk_busy_ = 0;                                         // readers of runs, parked ones too; guarded by lock_
  unsigned person_busy_ = 0;                                       // readers of people's messages; guarded by lock_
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

// The answer's log lines, for the program's log within the message's bounds; false when they are no
// honest reader's.
bool read_reader_lines(WireIn& in, std::vector<std::string>& lines) {
  const std::uint64_t count = in.u64();
  if (count > kReaderLogLines) return false;
  for (std::uint64_t k = 0; k < count && in.ok(); ++k) {
    std::string line = in.text();
    if (line.size() > kReaderLogLineBytes) return false;
    lines.push_back(std::move(line));
  }
  return in.finished();
}

Outcome exchange(const Reader& r, std::string_view frame, size_t answer_cap, WorkClock& clock,
                 const std::function<bool(WireIn&)>& read_answer, readers::MessageLines& message_lines) {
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
  std::vector<std::string> lines;
  const bool decoded =
      static_cast<ReaderStatus>(in.u8()) == ReaderStatus::Done && read_answer(in) && read_reader_lines(in, lines);
  clock.charge(thread_cpu_time() - start);
  if (!decoded || clock.past_deadline()) return Outcome::Malformed;
  for (const std::string& line : lines) {
    std::string clean = to_valid_utf8(line);
    std::replace_if(
        clean.begin(), clean.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    readers::log_reader_line(message_lines, clean);
  }
  return Outcome::Done;
}

// A signal that a process's own instructions can bring about (a breakpoint, a fault, a filtered
// system call, an abort, its own limits): no proof that anything outside it was involved.
bool self_raised(int sig) {
  switch (sig) {
    case SIGTRAP:
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGSYS:
    case SIGABRT:
    case SIGXCPU:
    case SIGXFSZ: return true;
    default: return false;
  }
}

// Why a call failed, and whether the message caused it.
struct Failure {
  std::string cause;  // for the log
  bool message_s = true;
  std::string for_user;  // when not the message's
};

// Ends the reader (reaped, its channel closed) and says why the call failed.
Failure failure_of(Outcome outcome, const Reader& r, Clock::duration allowed) {
  switch (outcome) {
    case Outcome::Late:
      end_reader(r);
      return {"its reading ran past its deadline of " +
                  std::to_string(std::chrono::duration_cast<milliseconds>(allowed).count()) + " ms",
              true,
              {}};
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

Clock::duration budget_for(std::size_t bytes, const ReaderLimits& limits) {
  const auto per_input =
      milliseconds(static_cast<long long>(static_cast<double>(limits.deadline_per_mib.count()) * bytes / (1 << 20)));
  return (limits.deadline_fixed + per_input) * content_limits::kReaderSlowdown;
}

}  // namespace

// The reading of one message: its budget, its reader, and what its readers said.
struct ReadingMessage::State {
  State(std::optional<std::size_t> size, ReadingRun* run)
      : sized(size.has_value()),
        bytes(size.value_or(0)),
        run(run ? run->id() : 0),
        budget(budget_for(bytes, pool().limits())) {}

  // Sets the budget by the first call's input, for a message whose size was not known.
  void size_by(std::size_t input_bytes) {
    if (std::exchange(sized, true)) return;
    bytes = input_bytes;
    budget = Budget(budget_for(bytes, pool().limits()));
  }

  bool sized;
  std::size_t bytes;
  std::uint64_t run;  // 0 for a person's message
  Budget budget;
  std::optional<Reader> reader;
  unsigned run_messages = 0;  // read by its reader before, in its run
  std::size_t run_bytes = 0;
  bool alone = false;     // read again in a reader of its own after a failure in a shared one
  bool followed = false;  // failed on fresh readers for causes not its own: its own now
  unsigned own_failures = 0;
  bool spent_logged = false;
  readers::MessageLines lines;
};

namespace {

// The outermost ReadingMessage of this thread.
thread_local ReadingMessage::State* current = nullptr;
// The run of this thread's calls outside any ReadingMessage (CallsInRun).
thread_local ReadingRun* calls_run = nullptr;

// Calls of a message that already failed this often by its own fault fail at once: each would cost
// a reader, and no number of parts may make a message cost more.
constexpr unsigned kOwnFailuresPerMessage = 4;

// The message's reader: the one it holds, or one from the pool (its run's, unless it reads alone).
Reader* reader_of(ReadingMessage::State& m, std::string& cause) {
  if (m.reader) return &*m.reader;
  Taken t = pool().take(m.run, m.alone);
  if (!t.reader) {
    cause = std::move(t.cause);
    return nullptr;
  }
  m.reader = t.reader;
  m.run_messages = t.messages;
  m.run_bytes = t.bytes;
  // A fresh reader's processor time starts at zero; a run's counts its earlier messages.
  m.budget.cpu_base = t.cpu;
  return &*m.reader;
}

// The message is read: its reader goes on with the run, unless the run's bounds or the message's
// weight end it.
void finish(ReadingMessage::State& m, std::string_view what) {
  readers::log_lines_left_out(m.lines, what);
  if (!m.reader) return;
  if (m.run != 0) {
    const readers::ReaderStat stat = readers::read_stat(m.reader->pid, false);
    const Parked p{*m.reader, m.run, m.run_messages + 1, m.run_bytes + m.bytes, stat.cpu};
    const bool heavy =
        m.bytes >= content_limits::kRunHeavyMessageBytes || stat.resident >= content_limits::kRunMemoryMark;
    if (p.messages < content_limits::kRunMessages && p.bytes < content_limits::kRunBytes && !heavy) {
      pool().park(p);
      return;
    }
  }
  pool().give_back(*m.reader, m.run != 0);
}

// Requests that failed on fresh readers for causes not the message's while readers read other
// mail, by a digest of the request.
class Strikes {
 public:
  // Counts one such failure of `frame`; true from the second on (and forgets it).
  bool strike(std::string_view frame) {
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned size = 0;
    if (!EVP_Digest(frame.data(), frame.size(), reinterpret_cast<unsigned char*>(digest.data()), &size, EVP_sha256(),
                    nullptr)) {
      return false;
    }
    digest.resize(size);
    std::lock_guard guard(lock_);
    if (++counts_[digest] >= 2) {
      counts_.erase(digest);
      return true;
    }
    if (counts_.size() > kRememberedStrikes) counts_.erase(counts_.begin());
    return false;
  }

 private:
  std::mutex lock_;
  std::map<std::string, unsigned> counts_;  // guarded by lock_
};

Strikes& strikes() {
  static Strikes* s = new Strikes();
  return *s;
}

// Whether a fresh reader reads a small message of the program's own: then a failure that keeps
// coming back on one message follows that message, not the readers.
bool readers_read_other_mail() {
  constexpr std::string_view kMail = "Message-ID: <reader-check@quillstork.invalid>\r\n\r\n";
  WireOut out;
  out.u8(static_cast<std::uint8_t>(ReaderCall::MessageId));
  out.text(kMail);
  const std::string frame = out.take_frame();
  Taken t = pool().take(0, true);
  if (!t.reader) return false;
  Budget budget(budget_for(kMail.size(), pool().limits()));
  WorkClock clock(t.reader->pid, budget);
  std::optional<std::string> id;
  readers::MessageLines lines;
  const Outcome outcome = exchange(
      *t.reader, frame, content_limits::kReaderAnswerBytesFixed, clock,
      [&](WireIn& in) {
        id = in.optional_text();
        return in.ok();
      },
      lines);
  if (outcome == Outcome::Done) {
    pool().give_back(*t.reader, false);
  } else {
    failure_of(outcome, *t.reader, budget.allowed);
    pool().lost(false);
  }
  return outcome == Outcome::Done && id && id->find("reader-check@quillstork.invalid") != std::string::npos;
}

// A call outside any ReadingMessage is a message of its own.
class OwnMessage {
 public:
  explicit OwnMessage(std::size_t input_bytes) {
    if (!current) own_.emplace(std::optional(input_bytes), calls_run);
  }
  ~OwnMessage() {
    if (own_) finish(*own_, message_being_read());
  }
  OwnMessage(const OwnMessage&) = delete;
  OwnMessage& operator=(const OwnMessage&) = delete;

  ReadingMessage::State& get() { return own_ ? *own_ : *current; }

 private:
  std::optional<ReadingMessage::State> own_;
};

}  // namespace

ReaderLimits default_reader_limits() { return initial_limits(); }

void set_reader_limits(const ReaderLimits& limits) { pool().set_limits(limits); }

void set_reader_program_for_tests(const std::filesystem::path& program) { pool().set_program(program); }

void set_reader_landlock_for_tests(bool allowed) { pool().set_landlock(allowed); }

bool call_reader(std::string_view step, std::string frame, std::size_t input_bytes,
                 const std::function<bool(WireIn&)>& read_answer) {
  OwnMessage own(input_bytes);
  ReadingMessage::State& m = own.get();
  m.size_by(input_bytes);
  if (m.followed || m.own_failures >= kOwnFailuresPerMessage) return false;
  if (m.budget.spent()) {
    if (!std::exchange(m.spent_logged, true)) {
      log_failure(step, "its reading ran past its deadline of " +
                            std::to_string(std::chrono::duration_cast<milliseconds>(m.budget.allowed).count()) + " ms");
    }
    return false;
  }
  const size_t cap = content_limits::kReaderAnswerBytesFixed +
                     content_limits::kReaderAnswerBytesPerByte * std::max(frame.size(), input_bytes);
  std::string cause;
  // A failure that is not the message's is tried once more, on a fresh reader.
  for (int not_own = 0; not_own < 2;) {
    Reader* reader = reader_of(m, cause);
    if (!reader) {
      log_failure(step, cause);
      if (cause == content_texts::kReaderOfAnotherBuild) throw ReaderUnavailable(cause);
      ++not_own;
      continue;
    }
    WorkClock clock(reader->pid, m.budget);
    const Outcome outcome = exchange(*reader, frame, cap, clock, read_answer, m.lines);
    if (outcome == Outcome::Done) return true;
    const bool shared = m.run_messages > 0;
    const Failure failure = failure_of(outcome, *reader, m.budget.allowed);
    m.reader.reset();
    pool().lost(m.run != 0);
    log_failure(step, failure.cause);
    if (program_ending) throw ReaderUnavailable(std::string(content_texts::kProgramEnding));
    if (failure.message_s && shared && !m.alone) {
      // Earlier messages of the run may have broken that reader: the message is judged alone, on a
      // budget of its own.
      m.alone = true;
      m.budget = Budget(m.budget.allowed);
      continue;
    }
    if (failure.message_s) {
      ++m.own_failures;
      m.spent_logged = outcome == Outcome::Late;
      return false;
    }
    cause = failure.for_user;
    ++not_own;
  }
  if (readers_read_other_mail() && strikes().strike(frame)) {
    log_failure(step, "it failed again on fresh readers while they read other mail, so it counts as its own");
    m.followed = true;
    return false;
  }
  throw ReaderUnavailable(cause);
}

ReadingRun::ReadingRun() {
  static std::atomic<std::uint64_t> next{1};
  id_ = next++;
}

ReadingRun::~ReadingRun() { pool().end_run(id_); }

CallsInRun::CallsInRun(ReadingRun& run) : outer_(std::exchange(calls_run, &run)) {}

CallsInRun::~CallsInRun() { calls_run = outer_; }

ReadingMessage::ReadingMessage(std::string what) : ReadingMessage(std::move(what), std::nullopt, nullptr) {}

ReadingMessage::ReadingMessage(std::string what, std::size_t bytes, ReadingRun* run)
    : ReadingMessage(std::move(what), std::optional(bytes), run) {}

ReadingMessage::ReadingMessage(std::string what, std::optional<std::size_t> bytes, ReadingRun* run)
    : what_(std::move(what)), outer_(reading) {
  reading = &what_;
  if (!current) {
    state_ = std::make_unique<State>(bytes, run);
    current = state_.get();
  }
}

ReadingMessage::~ReadingMessage() {
  reading = outer_;
  if (state_) {
    current = nullptr;
    finish(*state_, what_);
  }
}

int reader_of_this_message_for_tests() { return current && current->reader ? current->reader->pid : -1; }

bool ReadingMessage::failure_followed_it() const { return current && current->followed; }

std::optional<milliseconds> message_time_left() {
  if (!current) return std::nullopt;
  return std::chrono::duration_cast<milliseconds>(current->budget.left());
}

void count_message_work(Clock::duration work) {
  if (current) current->budget.worked += work;
}

}  // namespace qs
