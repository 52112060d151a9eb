#include "content/reader/pool.hpp"

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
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
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "content/build_id.hpp"
#include "content/limits.hpp"
#include "content/reader/lockdown.hpp"
#include "content/reader/wire.hpp"
#include "content/texts.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Readers made ahead, so that making one is off a caller's path.
constexpr std::size_t kSpareReaders = 1;
// A template that has not announced itself by then will not.
constexpr milliseconds kTemplateStart{10000};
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

// One reader process and the program's end of its channel: it reads one message, for one caller.
struct Reader {
  pid_t pid = -1;
  int channel = -1;
  unsigned generation = 0;  // of the template it was made from
};

// The held reader of this thread's outermost ReadingMessage scope.
thread_local std::optional<Reader> scope_reader;

// How the template is started; a change makes a new template.
struct Settings {
  std::filesystem::path program;
  std::size_t memory = 0;
  bool landlock = true;
  unsigned generation = 0;
};

// What making a reader gave: the reader, or the cause for the user that none could be made.
struct Made {
  std::optional<Reader> reader;
  std::string cause;
};

std::string signal_name(int sig) { return "signal " + std::to_string(sig) + " (" + strsignal(sig) + ")"; }

std::string exit_description(int status) {
  if (WIFSIGNALED(status)) return "it was ended by " + signal_name(WTERMSIG(status));
  return "it exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The wait status of a process that is ending on its own, or none while it still runs after `wait`.
std::optional<int> exit_status_within(pid_t pid, milliseconds wait) {
  const auto until = Clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(1));
  }
}

// Reads exactly `out.size()` bytes within `wait`.
bool read_within(int fd, std::string& out, milliseconds wait) {
  const auto until = Clock::now() + wait;
  size_t have = 0;
  while (have < out.size()) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    const ssize_t n = ::recv(fd, out.data() + have, out.size() - have, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

// The template: a reader process started from the program beside this one, which makes a reader
// for each channel passed to it. Only the maker's thread touches it.
class Template {
 public:
  // A fresh reader, or the cause none could be made. A template that has ended is started anew.
  Made make(const Settings& settings) {
    if (pid_ >= 0 && settings.generation != generation_) stop();
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (pid_ < 0) {
        std::string cause = start(settings);
        if (!cause.empty()) return Made{std::nullopt, std::move(cause)};
      }
      int error = 0;
      if (std::optional<Reader> r = ask(error)) return Made{r, {}};
      if (error != 0) {
        return Made{std::nullopt, std::string(content_texts::kReaderNotStarted) + std::strerror(error)};
      }
      stop();  // it ended: once more with a new one
    }
    return Made{std::nullopt, std::string(content_texts::kReaderNotStarted) + "its template ended"};
  }

  void stop() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    reap(pid_);
    ::close(control_);
    pid_ = -1;
    control_ = -1;
  }

 private:
  // Starts the template with its control channel as descriptor 0 and an empty environment: nothing
  // of the program's (a session bus address, a secret) reaches it. Empty, or the cause it failed.
  std::string start(const Settings& settings) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      return std::string(content_texts::kReaderNotStarted) + std::strerror(errno);
    }
    posix_spawn_file_actions_t actions;
    int e = ::posix_spawn_file_actions_init(&actions);
    if (!e) e = ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    const std::string program = settings.program.string();
    std::string memory = std::to_string(settings.memory);
    std::string walls = settings.landlock ? "landlock" : "no-landlock";
    char* argv[] = {const_cast<char*>(program.c_str()), memory.data(), walls.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    if (!e) e = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (e) {
      ::close(ends[0]);
      return std::string(content_texts::kReaderNotStarted) + std::strerror(e);
    }
    pid_ = pid;
    control_ = ends[0];
    generation_ = settings.generation;
    std::string cause = handshake();
    if (!cause.empty()) stop();
    return cause;
  }

  // The template's announcement: its build (which must be this one's) and its walls.
  std::string handshake() {
    std::string header(kFrameHeaderBytes, '\0');
    std::string payload;
    std::uint32_t size = 0;
    bool read = read_within(control_, header, kTemplateStart * content_limits::kReaderSlowdown);
    if (read) {
      std::memcpy(&size, header.data(), kFrameHeaderBytes);
      payload.resize(std::min<std::uint32_t>(size, 4096));
      read = size <= 4096 && read_within(control_, payload, kTemplateStart);
    }
    if (!read) {
      ::kill(pid_, SIGKILL);
      const int status = reap(pid_);
      pid_ = -1;
      ::close(control_);
      return std::string(content_texts::kReaderNotStarted) + exit_description(status);
    }
    WireIn in(payload);
    const std::string build = in.text();
    reader_lockdown::Walls walls;
    walls.private_root = in.flag();
    walls.landlock = in.flag();
    if (!in.finished() || build != kBuildId) return std::string(content_texts::kReaderOfAnotherBuild);
    if (!walls.private_root && !walls.landlock && !walls_logged_) {
      walls_logged_ = true;
      log_line("readers stand behind the system call filter only: neither Landlock nor a private root is available");
    }
    return {};
  }

  // Passes a new channel to the template and takes the reader it made. None with `error` set when
  // the template could not make one, none without when the template has ended.
  std::optional<Reader> ask(int& error) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      error = errno;
      return std::nullopt;
    }
    char byte = 'r';
    iovec data{&byte, 1};
    alignas(cmsghdr) char space[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &ends[1], sizeof(int));
    ssize_t sent;
    while ((sent = ::sendmsg(control_, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    ::close(ends[1]);
    std::string answer(sizeof(std::int64_t), '\0');
    if (sent != 1 || !read_within(control_, answer, kTemplateStart * content_limits::kReaderSlowdown)) {
      ::close(ends[0]);
      return std::nullopt;
    }
    std::int64_t pid = 0;
    std::memcpy(&pid, answer.data(), sizeof pid);
    if (pid <= 0) {
      ::close(ends[0]);
      error = pid < 0 ? static_cast<int>(-pid) : EPROTO;
      return std::nullopt;
    }
    return Reader{static_cast<pid_t>(pid), ends[0], generation_};
  }

  pid_t pid_ = -1;
  int control_ = -1;
  unsigned generation_ = 0;
  bool walls_logged_ = false;
};

// Runs work, in order, on one thread of its own that never ends.
class Worker {
 public:
  explicit Worker(const char* name) : name_(name) {}

  void post(std::function<void()> work) {
    {
      std::lock_guard guard(lock_);
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      tasks_.push_back(std::move(work));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), name_);
    for (;;) {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [&] { return !tasks_.empty(); });
      std::function<void()> work = std::move(tasks_.front());
      tasks_.pop_front();
      guard.unlock();
      work();
    }
  }

  const char* name_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by lock_
  std::thread thread_;
};

// Runs the template's work on its own worker. The template asks to be killed when its parent ends,
// and to the kernel its parent is the thread that started it; the readers it makes are children of
// that thread too. A thread that ended would take them with it.
class Maker {
 public:
  std::future<Made> make(const Settings& settings) {
    auto task = std::make_shared<std::packaged_task<Made()>>([this, settings] { return template_.make(settings); });
    std::future<Made> done = task->get_future();
    worker_.post([task] { (*task)(); });
    return done;
  }

  void make_then(const Settings& settings, std::function<void(Made)> done) {
    worker_.post([this, settings, done = std::move(done)] { done(template_.make(settings)); });
  }

  void post(std::function<void()> work) { worker_.post(std::move(work)); }

 private:
  Template template_;
  Worker worker_{"qs-readers"};
};

// Kills (a no-op for one that ended) and reaps the reader.
void end_reader(const Reader& r) {
  ::kill(r.pid, SIGKILL);
  reap(r.pid);
  ::close(r.channel);
}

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

  Maker maker_;
  Worker reaper_{"qs-reaper"};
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
