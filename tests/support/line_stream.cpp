#include "support/line_stream.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/sigpipe_guard.hpp"

namespace qs::test {
namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

std::string ssl_errors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    text += (text.empty() ? "" : "; ") + std::string(buf);
  }
  return text;
}

bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

int listen_loopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + strerror(errno));
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

int free_loopback_port() {
  int port = 0;
  ::close(listen_loopback(&port));
  return port;
}

int connect_loopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  ::close(fd);
  return -1;
}

LineStream LineStream::connect(int port, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return LineStream(fd);
    int err = errno;
    ::close(fd);
    if (Clock::now() >= deadline)
      throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " + strerror(err));
    usleep(10000);
  }
}

LineStream::LineStream(int fd) : fd_(fd) {}

LineStream::LineStream(LineStream&& o) noexcept
    : fd_(o.fd_), ctx_(std::move(o.ctx_)), ssl_(std::move(o.ssl_)), buf_(std::move(o.buf_)), eof_(o.eof_) {
  o.fd_ = -1;
}

LineStream& LineStream::operator=(LineStream&& o) noexcept {
  if (this != &o) {
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
    ctx_ = std::move(o.ctx_);
    ssl_ = std::move(o.ssl_);
    buf_ = std::move(o.buf_);
    eof_ = o.eof_;
  }
  return *this;
}

LineStream::~LineStream() {
  ssl_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void LineStream::set_timeout(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left < std::chrono::milliseconds(1)) left = std::chrono::milliseconds(1);
  timeval tv{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void LineStream::handshake_failed(const char* side, int rc) {
  std::string why = ssl_errors();
  long verify = SSL_get_verify_result(ssl_.get());
  if (verify != X509_V_OK) why += std::string(" (") + X509_verify_cert_error_string(verify) + ")";
  if (why.empty()) why = "SSL error " + std::to_string(SSL_get_error(ssl_.get(), rc));
  ssl_.reset();
  ctx_.reset();
  throw std::runtime_error(std::string("TLS handshake (") + side + ") failed: " + why);
}

void LineStream::start_tls_client(const std::string& host) {
  ERR_clear_error();
  ctx_.reset(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_default_verify_paths(ctx_.get());
  SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
  ssl_.reset(SSL_new(ctx_.get()));
  SSL_set_fd(ssl_.get(), fd_);
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str());
  } else {
    SSL_set1_host(ssl_.get(), host.c_str());
    SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
  }
  set_timeout(Clock::now() + 10s);
  SigpipeGuard no_sigpipe;
  int rc = SSL_connect(ssl_.get());
  if (rc != 1) handshake_failed("client", rc);
}

void LineStream::start_tls_server(const CertFiles& cert, std::chrono::milliseconds timeout) {
  ERR_clear_error();
  ctx_.reset(SSL_CTX_new(TLS_server_method()));
  if (SSL_CTX_use_certificate_chain_file(ctx_.get(), cert.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_.get(), cert.key.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot load " + cert.cert.string() + ": " + ssl_errors());
  ssl_.reset(SSL_new(ctx_.get()));
  SSL_set_fd(ssl_.get(), fd_);
  set_timeout(Clock::now() + timeout);
  SigpipeGuard no_sigpipe;
  int rc = SSL_accept(ssl_.get());
  if (rc != 1) handshake_failed("server", rc);
}

std::string LineStream::tls_server_name() const {
  const char* name = ssl_ ? SSL_get_servername(ssl_.get(), TLSEXT_NAMETYPE_host_name) : nullptr;
  return name ? name : "";
}

void LineStream::write(std::string_view bytes) {
  SigpipeGuard no_sigpipe;
  set_timeout(Clock::now() + 10s);
  while (!bytes.empty()) {
    ssize_t n;
    if (ssl_) {
      n = SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size()));
      if (n <= 0) throw std::runtime_error("TLS write failed: " + ssl_errors());
    } else {
      n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw std::runtime_error(std::string("write failed: ") + strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

bool LineStream::fill(Clock::time_point deadline) {
  if (eof_ || fd_ < 0) return false;
  if (Clock::now() >= deadline) return false;
  set_timeout(deadline);
  char chunk[16384];
  for (;;) {
    ssize_t n;
    if (ssl_) {
      n = SSL_read(ssl_.get(), chunk, sizeof chunk);
      if (n <= 0) {
        int err = SSL_get_error(ssl_.get(), static_cast<int>(n));
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (Clock::now() >= deadline) return false;
          set_timeout(deadline);
          continue;
        }
        ERR_clear_error();
        eof_ = true;
        return false;
      }
    } else {
      n = recv(fd_, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      if (n <= 0) {
        eof_ = true;
        return false;
      }
    }
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

std::optional<std::string> LineStream::read_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<std::string> LineStream::read_bytes(size_t n, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (buf_.size() < n) {
    if (!fill(deadline)) return std::nullopt;
  }
  std::string out = buf_.substr(0, n);
  buf_.erase(0, n);
  return out;
}

bool LineStream::wait_closed(std::chrono::milliseconds timeout) {
  if (!buf_.empty()) return false;
  auto deadline = Clock::now() + timeout;
  if (fill(deadline)) return false;
  return eof_;
}

void LineStream::close() {
  if (ssl_) {
    SigpipeGuard no_sigpipe;
    SSL_shutdown(ssl_.get());
    ssl_.reset();
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void LineStream::reset() {
  if (fd_ >= 0) {
    linger lg{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  }
  ssl_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace qs::test
