#include "content/reader/maker.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

#include "content/build_id.hpp"
#include "content/limits.hpp"
#include "content/reader/lockdown.hpp"
#include "content/reader/wire.hpp"
#include "content/texts.hpp"
#include "util/log.hpp"

namespace qs::readers {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A template that has not announced itself by then will not.
constexpr milliseconds kTemplateStart{10000};
// The largest frame of a template's announcement (a build, the walls).
constexpr std::uint32_t kAnnouncementBytes = 4096;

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

}  // namespace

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

void end_reader(const Reader& r) {
  ::kill(r.pid, SIGKILL);
  reap(r.pid);
  ::close(r.channel);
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
      const std::vector<pid_t> before = children();
      int error = 0;
      if (std::optional<Reader> r = ask(error)) return Made{r, {}};
      if (error != 0) {
        return Made{std::nullopt, std::string(content_texts::kReaderNotStarted) + std::strerror(error)};
      }
      stop();  // it ended: once more with a new one
      end_unannounced(before);
    }
    return Made{std::nullopt, std::string(content_texts::kReaderNotStarted) + "its template ended"};
  }

  // The template's wait status; 0 when none ran.
  int stop() {
    if (pid_ < 0) return 0;
    ::kill(pid_, SIGKILL);
    const int status = reap(pid_);
    forget();
    return status;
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

  // The template's announcement, two frames: its build, said before anything that can fail, then
  // the walls it stands behind. A program that exits without a frame (as one from before this
  // handshake does) or whose first frame is no build or another is of another build. One ended by
  // a signal before it said its build (or silent, and ended here), or a template of this build
  // that ends before its walls stand, could not be started.
  std::string handshake() {
    const std::optional<std::string> build = read_frame();
    if (!build) {
      // Its channel closed once its exit began, so a signal sent now changes no exit status.
      const int status = stop();
      if (WIFSIGNALED(status)) return std::string(content_texts::kReaderNotStarted) + exit_description(status);
      return std::string(content_texts::kReaderOfAnotherBuild);
    }
    WireIn said(*build);
    if (said.text() != kBuildId || !said.finished()) return std::string(content_texts::kReaderOfAnotherBuild);
    const std::string walls_frame = read_frame().value_or("");
    WireIn in(walls_frame);
    reader_lockdown::Walls walls;
    walls.private_root = in.flag();
    walls.landlock = in.flag();
    if (!in.finished()) return std::string(content_texts::kReaderNotStarted) + exit_description(stop());
    if (!walls.private_root && !walls.landlock && !walls_logged_) {
      walls_logged_ = true;
      log_line("readers stand behind the system call filter only: neither Landlock nor a private root is available");
    }
    return {};
  }

  // After the template was reaped.
  void forget() {
    ::close(control_);
    pid_ = -1;
    control_ = -1;
  }

  // The payload of the template's next frame, empty for one longer than an announcement; none when
  // it ended or said nothing in time.
  std::optional<std::string> read_frame() {
    const milliseconds wait = kTemplateStart * content_limits::kReaderSlowdown;
    std::string header(kFrameHeaderBytes, '\0');
    if (!read_within(control_, header, wait)) return std::nullopt;
    std::uint32_t size = 0;
    std::memcpy(&size, header.data(), kFrameHeaderBytes);
    if (size > kAnnouncementBytes) return std::string();
    std::string payload(size, '\0');
    if (!read_within(control_, payload, wait)) return std::nullopt;
    return payload;
  }

  // This thread's children: the template, and the readers it made a child of this thread.
  static std::vector<pid_t> children() {
    std::ifstream list("/proc/thread-self/children");
    std::vector<pid_t> pids;
    for (pid_t pid; list >> pid;) pids.push_back(pid);
    return pids;
  }

  // A template that ended after it made a reader and before it sent the reader's pid leaves a
  // reader nobody knows of: a child of this thread that was not one `before` the ask. Once the
  // template is reaped, a reader it was making is made (or not at all), and only the template
  // makes children of this thread.
  static void end_unannounced(const std::vector<pid_t>& before) {
    for (const pid_t pid : children()) {
      if (std::find(before.begin(), before.end(), pid) != before.end()) continue;
      ::kill(pid, SIGKILL);
      reap(pid);
    }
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

void Worker::post(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    tasks_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void Worker::run() {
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

Maker::Maker() : template_(std::make_unique<Template>()) {}
Maker::~Maker() = default;

std::future<Made> Maker::make(const Settings& settings) {
  auto task = std::make_shared<std::packaged_task<Made()>>([this, settings] { return template_->make(settings); });
  std::future<Made> done = task->get_future();
  worker_.post([task] { (*task)(); });
  return done;
}

void Maker::make_then(const Settings& settings, std::function<void(Made)> done) {
  worker_.post([this, settings, done = std::move(done)] { done(template_->make(settings)); });
}

}  // namespace qs::readers
