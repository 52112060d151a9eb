#include "shell/instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "util/app_error.hpp"

namespace qs {

namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShowAnswer = "ok\n";
// A running instance that holds the lock but has not opened its socket yet gets this long.
constexpr auto kAskFor = std::chrono::seconds(3);
constexpr int kExchangeTimeoutMs = 2000;

// The socket's address; a data directory whose path does not fit is reached through the
// directory's descriptor, which names the same file.
struct SocketAddress {
  sockaddr_un addr{};
  int dir_fd = -1;
  bool ok = false;
  ~SocketAddress() {
    if (dir_fd >= 0) ::close(dir_fd);
  }
};

void make_address(const std::filesystem::path& socket_path, SocketAddress& out) {
  out.addr.sun_family = AF_UNIX;
  std::string path = socket_path.string();
  if (path.size() >= sizeof out.addr.sun_path) {
    out.dir_fd = ::open(socket_path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.dir_fd < 0) return;
    path = "/proc/self/fd/" + std::to_string(out.dir_fd) + "/" + socket_path.filename().string();
    if (path.size() >= sizeof out.addr.sun_path) return;
  }
  std::memcpy(out.addr.sun_path, path.c_str(), path.size() + 1);
  out.ok = true;
}

bool wait_for(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Reads up to a line feed (at most 16 bytes) within the time-out.
std::optional<std::string> read_short_line(int fd) {
  std::string line;
  char c;
  while (line.size() < 16) {
    if (!wait_for(fd, POLLIN, kExchangeTimeoutMs)) return std::nullopt;
    ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) return std::nullopt;
    line += c;
    if (c == '\n') return line;
  }
  return std::nullopt;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One attempt to have the running instance show itself.
bool ask_to_show(const std::filesystem::path& socket_path) {
  SocketAddress a;
  make_address(socket_path, a);
  if (!a.ok) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool shown = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), sizeof a.addr) == 0 &&
               send_all(fd, kShowRequest) && read_short_line(fd) == std::string(kShowAnswer);
  ::close(fd);
  return shown;
}

// The listening socket, or -1 when it cannot be made (the program runs on without it).
int open_listener(const std::filesystem::path& socket_path) {
  SocketAddress a;
  make_address(socket_path, a);
  if (!a.ok) return -1;
  // Left by an instance that ended without removing it; the lock says none runs now.
  ::unlink(a.addr.sun_path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), sizeof a.addr) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  ::chmod(socket_path.c_str(), 0600);
  return fd;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

}  // namespace

std::string already_running_text(const std::filesystem::path& data_dir) {
  return "Quillstork is already running with the data folder " + data_dir.string() +
         ", and its window could not be shown. Close that Quillstork first.";
}

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path, std::function<void()> show)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)), show_(std::move(show)) {
  if (listen_fd_ >= 0) listener_ = std::thread([this] { listen_loop(); });
}

InstanceGuard::~InstanceGuard() {
  if (listener_.joinable()) {
    ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
    listener_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    std::error_code ec;
    std::filesystem::remove(socket_path_, ec);
  }
  // Otherwise the descriptor stays open on purpose: the kernel drops the lock once no thread of
  // this process can write any more.
  if (release_lock_) ::close(lock_fd_);
}

void InstanceGuard::listen_loop() {
  pthread_setname_np(pthread_self(), "qs-instance");
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    if (same_user(fd) && read_short_line(fd) == std::string(kShowRequest)) {
      if (show_) show_();
      send_all(fd, kShowAnswer);
    }
    ::close(fd);
  }
}

std::unique_ptr<InstanceGuard> claim_instance(const std::filesystem::path& data_dir, std::function<void()> show) {
  const auto lock_path = data_dir / kInstanceLockFile;
  const auto socket_path = data_dir / kInstanceSocketFile;
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) throw AppError(lock_path.string() + ": " + std::strerror(errno));
  const auto deadline = std::chrono::steady_clock::now() + kAskFor;
  for (;;) {
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0)
      return std::make_unique<InstanceGuard>(lock_fd, open_listener(socket_path), socket_path, std::move(show));
    if (errno != EWOULDBLOCK && errno != EINTR) {
      std::string why = std::strerror(errno);
      ::close(lock_fd);
      throw AppError(lock_path.string() + ": " + why);
    }
    if (ask_to_show(socket_path)) {
      ::close(lock_fd);
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::close(lock_fd);
  throw AppError(already_running_text(data_dir));
}

}  // namespace qs
