#include "content/reader_pool.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "content/limits.hpp"
#include "content/reader_wire.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

using Clock = std::chrono::steady_clock;

thread_local const std::string* reading = nullptr;

std::string message_being_read() { return reading ? *reading : std::string("a message"); }

// One reader process and the program's end of its channel. Owned by the pool while idle, by a call
// while busy.
struct Reader {
  pid_t pid = -1;
  int channel = -1;
  unsigned generation = 0;
};

std::mutex program_lock;
std::filesystem::path program_for_tests;  // guarded by program_lock
bool landlock_allowed = true;             // guarded by program_lock

std::filesystem::path reader_program() {
  {
    std::lock_guard guard(program_lock);
    if (!program_for_tests.empty()) return program_for_tests;
  }
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / "quillstork-reader";
}

// Starts a reader with its channel as descriptor 0 and an empty environment: nothing of the
// program's (a session bus address, a secret) reaches it. Answers the error number on failure.
int start_reader(const ReaderLimits& limits, Reader& out) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  posix_spawn_file_actions_t actions;
  int e = ::posix_spawn_file_actions_init(&actions);
  if (!e) e = ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  const std::string program = reader_program().string();
  const std::string memory = std::to_string(limits.memory);
  bool landlock = true;
  {
    std::lock_guard guard(program_lock);
    landlock = landlock_allowed;
  }
  std::string walls = landlock ? "landlock" : "no-landlock";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(memory.c_str()), walls.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  if (!e) e = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  if (e) {
    ::close(ends[0]);
    return e;
  }
  out.pid = pid;
  out.channel = ends[0];
  return 0;
}

// Starts readers from one thread that never ends. A reader asks to be killed when its parent
// ends, and to the kernel its parent is the thread that started it: a reader started by a caller's
// short-lived thread would die with that thread, maybe in the middle of another caller's call.
class Starter {
 public:
  int start(const ReaderLimits& limits, Reader& out) {
    std::packaged_task<int()> task([&] { return start_reader(limits, out); });
    std::future<int> done = task.get_future();
    {
      std::lock_guard guard(lock_);
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
    return done.get();
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "qs-readers");
    for (;;) {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [&] { return !tasks_.empty(); });
      std::packaged_task<int()> task = std::move(tasks_.front());
      tasks_.pop_front();
      guard.unlock();
      task();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<int()>> tasks_;  // guarded by lock_
  std::thread thread_;
};

// An idle reader never writes: one whose channel reads as ready has ended.
bool still_running(const Reader& r) {
  pollfd p{r.channel, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// Kills (a no-op for one that ended) and reaps the reader; its wait status.
int stop(Reader& r) {
  ::kill(r.pid, SIGKILL);
  int status = 0;
  while (::waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(r.channel);
  r.channel = -1;
  return status;
}

int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

enum class Io { Done, Ended, Late, Malformed };

// Waits until `fd` is ready for `events` or the deadline passes.
Io wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    if (Clock::now() >= deadline) return Io::Late;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, ms_left(deadline));
    if (ready > 0) return Io::Done;
    if (ready < 0 && errno != EINTR) return Io::Ended;
  }
}

Io send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (Io io = wait_ready(fd, POLLOUT, deadline); io != Io::Done) return io;
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Io::Ended;
    sent += static_cast<size_t>(n);
  }
  return Io::Done;
}

// Reads until `out` holds `size` bytes. The buffer grows as bytes arrive, not by what a header
// declared.
Io receive(int fd, std::string& out, size_t size, Clock::time_point deadline) {
  constexpr size_t kChunk = size_t{1} << 20;
  while (out.size() < size) {
    if (Io io = wait_ready(fd, POLLIN, deadline); io != Io::Done) return io;
    const size_t have = out.size();
    out.resize(std::min(size, have + kChunk));
    const ssize_t n = ::recv(fd, out.data() + have, out.size() - have, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      out.resize(have);
      continue;
    }
    if (n <= 0) return Io::Ended;
    out.resize(have + static_cast<size_t>(n));
  }
  return Io::Done;
}

Io exchange(const Reader& r, std::string_view frame, size_t answer_cap, Clock::time_point deadline,
            const std::function<bool(WireIn&)>& read_answer) {
  std::string payload;
  if (Io io = send_all(r.channel, frame, deadline); io != Io::Done) return io;
  std::string header;
  if (Io io = receive(r.channel, header, kFrameHeaderBytes, deadline); io != Io::Done) return io;
  std::uint32_t size = 0;
  std::memcpy(&size, header.data(), kFrameHeaderBytes);
  if (size < 1 || size > answer_cap) return Io::Malformed;
  if (Io io = receive(r.channel, payload, size, deadline); io != Io::Done) return io;
  WireIn in(payload);
  if (static_cast<ReaderStatus>(in.u8()) != ReaderStatus::Done || !read_answer(in)) return Io::Malformed;
  const std::uint64_t lines = in.u64();
  if (lines > kReaderLogLines) return Io::Malformed;
  for (std::uint64_t k = 0; k < lines && in.ok(); ++k) {
    const std::string line = in.text();
    if (line.size() > kReaderLogLineBytes) return Io::Malformed;
    std::string clean = to_valid_utf8(line);
    std::replace_if(
        clean.begin(), clean.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
    log_line(clean);
  }
  return in.finished() ? Io::Done : Io::Malformed;
}

std::string ended_cause(int status) {
  if (WIFSIGNALED(status)) {
    return "it was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kReaderOutOfMemory) return "it passed its memory ceiling";
  return "it exited with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

ReaderLimits initial_limits() {
  const unsigned cores = std::thread::hardware_concurrency();
  return ReaderLimits{content_limits::kReaderDeadlineFixed, content_limits::kReaderDeadlinePerMiB,
                      content_limits::kReaderMemory,
                      std::clamp(cores, content_limits::kMinReaders, content_limits::kMaxReaders)};
}

class Pool {
 public:
  void set_limits(const ReaderLimits& limits) {
    std::vector<Reader> stale;
    {
      std::lock_guard guard(lock_);
      // A reader sets its memory ceiling when it starts; deadlines are the calls' own.
      if (limits.memory != limits_.memory) {
        ++generation_;
        stale.swap(idle_);
        running_ -= stale.size();
      }
      limits_ = limits;
    }
    for (Reader& r : stale) stop(r);
    freed_.notify_all();
  }

  // An idle reader, or a new one; none (with the cause) when none could be started.
  std::optional<Reader> take(ReaderLimits& limits, std::string& cause) {
    std::unique_lock guard(lock_);
    for (;;) {
      while (!idle_.empty()) {
        Reader r = idle_.back();
        idle_.pop_back();
        if (still_running(r)) {
          limits = limits_;
          return r;
        }
        --running_;
        guard.unlock();
        stop(r);
        guard.lock();
      }
      if (running_ < limits_.readers) break;
      freed_.wait(guard);
    }
    ++running_;
    limits = limits_;
    Reader r;
    r.generation = generation_;
    guard.unlock();
    if (const int e = starter_.start(limits, r)) {
      cause = std::string("Quillstork's reader could not be started: ") + std::strerror(e);
      lost();
      return std::nullopt;
    }
    return r;
  }

  void give_back(Reader r) {
    {
      std::lock_guard guard(lock_);
      if (r.generation == generation_) {
        idle_.push_back(r);
        freed_.notify_one();
        return;
      }
      --running_;
    }
    stop(r);
    freed_.notify_one();
  }

  // A reader that was stopped, or never started, leaves its place to another.
  void lost() {
    {
      std::lock_guard guard(lock_);
      --running_;
    }
    freed_.notify_one();
  }

 private:
  Starter starter_;
  std::mutex lock_;
  std::condition_variable freed_;
  ReaderLimits limits_ = initial_limits();
  unsigned generation_ = 0;
  std::vector<Reader> idle_;  // guarded by lock_
  size_t running_ = 0;        // idle and busy readers; guarded by lock_
};

// Never destroyed: threads may still read mail while the program ends, and the readers end on
// their own when the program's ends of their channels close.
Pool& pool() {
  static Pool* p = new Pool();
  return *p;
}

}  // namespace

ReaderLimits default_reader_limits() { return initial_limits(); }

void set_reader_limits(const ReaderLimits& limits) { pool().set_limits(limits); }

void set_reader_program_for_tests(const std::filesystem::path& program) {
  std::lock_guard guard(program_lock);
  program_for_tests = program;
}

void set_reader_landlock_for_tests(bool allowed) {
  std::lock_guard guard(program_lock);
  landlock_allowed = allowed;
}

bool call_reader(std::string_view step, std::string frame, std::size_t input_bytes,
                 const std::function<bool(WireIn&)>& read_answer) {
  ReaderLimits limits;
  std::string cause;
  std::optional<Reader> reader = pool().take(limits, cause);
  if (!reader) {
    log_line("could not read " + message_being_read() + " (" + std::string(step) + "): " + cause);
    throw ReaderUnavailable(cause);
  }
  {
    const auto per_input = std::chrono::milliseconds(
        static_cast<long long>(static_cast<double>(limits.deadline_per_mib.count()) * input_bytes / (1 << 20)));
    const auto allowed = (limits.deadline_fixed + per_input) * content_limits::kReaderSlowdown;
    const size_t cap = content_limits::kReaderAnswerBytesFixed +
                       content_limits::kReaderAnswerBytesPerByte * std::max(frame.size(), input_bytes);
    const Io io = exchange(*reader, frame, cap, Clock::now() + allowed, read_answer);
    if (io == Io::Done) {
      pool().give_back(*reader);
      return true;
    }
    const int status = stop(*reader);
    pool().lost();
    if (io == Io::Late) {
      cause = "it ran past its deadline of " + std::to_string(allowed.count()) + " ms";
    } else if (io == Io::Malformed) {
      cause = "its answer was malformed";
    } else {
      cause = ended_cause(status);
    }
  }
  log_line("could not read " + message_being_read() + " (" + std::string(step) + "): " + cause);
  return false;
}

ReadingMessage::ReadingMessage(std::string what) : what_(std::move(what)), outer_(reading) { reading = &what_; }

ReadingMessage::~ReadingMessage() { reading = outer_; }

}  // namespace qs
