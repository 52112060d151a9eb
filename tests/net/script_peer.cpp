#include "net/script_peer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qs::test {

namespace {
constexpr int kStepTimeoutMs = 10'000;

std::string printable(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}
}  // namespace

ScriptPeer::ScriptPeer() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  server_fd_ = fds[0];
  client_fd_ = fds[1];
}

ScriptPeer::~ScriptPeer() {
  finish();
  if (server_fd_ >= 0) ::close(server_fd_);
  if (client_fd_ >= 0) ::close(client_fd_);
}

std::unique_ptr<net::TlsStream> ScriptPeer::client_stream() {
  int fd = client_fd_;
  client_fd_ = -1;
  return net::TlsStream::adopt(fd);
}

ScriptPeer& ScriptPeer::send(std::string bytes) {
  steps_.push_back({Step::Send, std::move(bytes)});
  return *this;
}
ScriptPeer& ScriptPeer::trickle(std::string bytes) {
  steps_.push_back({Step::Trickle, std::move(bytes)});
  return *this;
}
ScriptPeer& ScriptPeer::expect(std::string line) {
  steps_.push_back({Step::Expect, line + "\r\n"});
  return *this;
}
ScriptPeer& ScriptPeer::expect_bytes(std::string bytes) {
  steps_.push_back({Step::Expect, std::move(bytes)});
  return *this;
}
ScriptPeer& ScriptPeer::pause(int ms) {
  steps_.push_back({Step::Pause, std::to_string(ms)});
  return *this;
}
ScriptPeer& ScriptPeer::hang_up() {
  steps_.push_back({Step::Close, {}});
  return *this;
}

void ScriptPeer::start() { thread_ = std::thread([this] { play(); }); }

std::vector<std::string> ScriptPeer::finish() {
  if (thread_.joinable()) thread_.join();
  return problems_;
}

bool ScriptPeer::read_exact(size_t n, std::string& out) {
  while (out.size() < n) {
    pollfd p{server_fd_, POLLIN, 0};
    if (::poll(&p, 1, kStepTimeoutMs) <= 0) return false;
    char buf[4096];
    ssize_t got = ::recv(server_fd_, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) return false;
    out.append(buf, static_cast<size_t>(got));
  }
  return true;
}

void ScriptPeer::play() {
  for (size_t i = 0; i < steps_.size(); ++i) {
    const Step& s = steps_[i];
    switch (s.kind) {
      case Step::Send:
        if (::send(server_fd_, s.bytes.data(), s.bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.bytes.size()))
          problems_.push_back("step " + std::to_string(i) + ": send failed");
        break;
      case Step::Trickle:
        for (char c : s.bytes) {
          if (::send(server_fd_, &c, 1, MSG_NOSIGNAL) != 1) {
            problems_.push_back("step " + std::to_string(i) + ": send failed");
            break;
          }
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        break;
      case Step::Expect: {
        std::string got;
        bool ok = read_exact(s.bytes.size(), got);
        if (!ok || got != s.bytes) {
          problems_.push_back("step " + std::to_string(i) + ": expected \"" + printable(s.bytes) + "\", got \"" +
                              printable(got) + "\"" + (ok ? "" : " (then nothing)"));
          ::shutdown(server_fd_, SHUT_RDWR);
          return;
        }
        break;
      }
      case Step::Pause: {
        pollfd p{server_fd_, POLLIN, 0};
        ::poll(&p, 1, std::stoi(s.bytes));
        break;
      }
      case Step::Close:
        ::shutdown(server_fd_, SHUT_RDWR);
        return;
    }
  }
  // Nothing else may arrive: anything the client sends beyond the script is a difference.
  pollfd p{server_fd_, POLLIN, 0};
  if (::poll(&p, 1, 50) > 0) {
    char buf[512];
    ssize_t got = ::recv(server_fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (got > 0) problems_.push_back("unexpected bytes after the script: \"" + printable(std::string(buf, got)) + "\"");
  }
  ::shutdown(server_fd_, SHUT_RDWR);
}

}  // namespace qs::test
