#include "net/tls_stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "net/texts.hpp"
#include "util/text.hpp"

namespace qs::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 64 * 1024;

std::string os_text(int err) { return io_error_text(std::error_code(err, std::generic_category())); }

// OpenSSL's reason for the oldest queued error (the one that started the failure); empties the
// queue so a later call starts clean.
std::string take_openssl_error(const char* fallback) {
  unsigned long first = ERR_get_error();
  std::string text;
  if (first != 0) {
    const char* reason = ERR_reason_error_string(first);
    if (reason) {
      text = reason;
    } else {
      char buf[256];
      ERR_error_string_n(first, buf, sizeof buf);
      text = buf;
    }
  }
  ERR_clear_error();
  return text.empty() ? std::string(fallback) : text;
}

// OpenSSL writes to the socket with write(2), which raises SIGPIPE on a closed peer. Block the
// signal on this thread around TLS calls and swallow one raised meanwhile, so the error comes
// back as EPIPE instead of ending the program.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeGuard() {
    int saved = errno;
    if (!was_pending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        timespec zero{0, 0};
        while (sigtimedwait(&set, nullptr, &zero) == -1 && errno == EINTR) {
        }
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    errno = saved;
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_;
  bool was_pending_ = false;
};

bool is_ip_address(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 24 * 3600 * 1000 ? 24 * 3600 * 1000 : static_cast<int>(left);
}

// One non-blocking connect bounded by `timeout`; the socket on success, else -1 and `err` set.
int connect_one(const addrinfo& ai, std::chrono::milliseconds timeout, std::string& err) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) {
    err = os_text(errno);
    return -1;
  }
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    err = os_text(errno);
    ::close(fd);
    return -1;
  }
  auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      err = os_text(errno);
      ::close(fd);
      return -1;
    }
    if (r == 0) {
      err = net_texts::kConnectTimedOut;
      ::close(fd);
      return -1;
    }
    break;
  }
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
  if (so_error != 0) {
    err = os_text(so_error);
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string leaf_sha256(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!cert || X509_digest(cert, EVP_sha256(), md, &len) != 1) return {};
  return to_hex(md, len);
}

// Stands in for the chain check of a pinned connection: the leaf must be the pinned one.
int check_pin(X509_STORE_CTX* store, void* arg) {
  const auto* trust = static_cast<const CertificateTrust*>(arg);
  if (leaf_sha256(X509_STORE_CTX_get0_cert(store)) == trust->sha256) return 1;
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

}  // namespace

// ---- TlsClientConfig ----

TlsClientConfig::TlsClientConfig(CertificateTrust trust) : trust_(std::move(trust)) {
  ERR_clear_error();
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) throw NetError(NetError::Kind::Tls, take_openssl_error("could not set up TLS"));
  auto fail = [&](const char* fallback) {
    std::string text = take_openssl_error(fallback);
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
    throw NetError(NetError::Kind::Tls, text);
  };
  if (SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION) != 1) fail("could not require TLS 1.2");
  // IMAP and SMTP frame their own data, so a peer that drops TCP without close_notify is just a
  // closed connection, not an attack on the data already read.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx_, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  switch (trust_.mode) {
    case CertificateTrust::Mode::Any: SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr); break;
    case CertificateTrust::Mode::Pinned:
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
      SSL_CTX_set_cert_verify_callback(ctx_, check_pin, &trust_);
      break;
    case CertificateTrust::Mode::Verify:
      if (SSL_CTX_set_default_verify_paths(ctx_) != 1) fail("could not load the trusted certificates");
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
      break;
  }
}

TlsClientConfig::~TlsClientConfig() {
  if (ctx_) SSL_CTX_free(ctx_);
}

// ---- SocketShare ----

SocketShare::~SocketShare() { close(); }

void SocketShare::abort() {
  std::lock_guard l(mutex_);
  aborted_ = true;
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void SocketShare::close() {
  std::lock_guard l(mutex_);
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool SocketShare::aborted() const {
  std::lock_guard l(mutex_);
  return aborted_;
}

// ---- TlsStream ----

TlsStream::TlsStream(int fd) : share_(std::make_shared<SocketShare>(fd)), fd_(fd) {}

TlsStream::~TlsStream() { close(); }

std::unique_ptr<TlsStream> TlsStream::connect(const std::string& host, std::uint16_t port,
                                              std::chrono::milliseconds connect_timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc == EAI_NONAME || rc == EAI_NODATA || (rc == 0 && list == nullptr)) {
    if (list) ::freeaddrinfo(list);
    throw NetError(NetError::Kind::Resolve,
                   rc == 0 ? net_texts::kNoAddresses : std::string(net_texts::kLookupFailed) + gai_strerror(rc));
  }
  if (rc != 0) {
    std::string text = rc == EAI_SYSTEM ? os_text(errno) : gai_strerror(rc);
    throw NetError(NetError::Kind::Resolve, std::string(net_texts::kLookupFailed) + text);
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(list, &::freeaddrinfo);
  std::string last_error = net_texts::kNoAddresses;
  bool timed_out = false;
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    int fd = connect_one(*ai, connect_timeout, last_error);
    timed_out = fd < 0 && last_error == net_texts::kConnectTimedOut;
    if (fd >= 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      auto s = std::unique_ptr<TlsStream>(new TlsStream(fd));
      s->handshake_timeout_ = connect_timeout;
      return s;
    }
  }
  throw NetError(timed_out ? NetError::Kind::Timeout : NetError::Kind::Connect, last_error);
}

std::unique_ptr<TlsStream> TlsStream::adopt(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return std::unique_ptr<TlsStream>(new TlsStream(fd));
}

void TlsStream::close() {
  if (ssl_) {
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (share_) share_->close();
  fd_ = -1;
}

void TlsStream::throw_closed() {
  if (share_->aborted()) throw NetError(NetError::Kind::Aborted, net_texts::kAborted);
  throw NetError(NetError::Kind::Closed, net_texts::kClosed);
}

void TlsStream::throw_tls_error(int ssl_err, const char* fallback) {
  if (share_->aborted()) {
    ERR_clear_error();
    throw NetError(NetError::Kind::Aborted, net_texts::kAborted);
  }
  if (ssl_err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
    int err = errno;
    if (err == 0) throw_closed();
    throw NetError(NetError::Kind::Io, os_text(err));
  }
  std::string text = take_openssl_error(fallback);
  long verify = ssl_ ? SSL_get_verify_result(ssl_) : X509_V_OK;
  if (verify != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(verify);
  throw NetError(NetError::Kind::Tls, text);
}

bool TlsStream::wait_ready(bool for_write, Clock::time_point deadline, bool has_deadline) {
  for (;;) {
    if (fd_ < 0) throw NetError(NetError::Kind::Closed, net_texts::kClosed);
    pollfd p{fd_, static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
    int r = ::poll(&p, 1, has_deadline ? remaining_ms(deadline) : -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw NetError(NetError::Kind::Io, os_text(errno));
    return r > 0;
  }
}

void TlsStream::start_deadline(std::chrono::milliseconds budget, std::uint64_t min_rate) {
  run_deadline_ = Clock::now() + budget;
  run_min_rate_ = min_rate;
}

std::optional<Clock::time_point> TlsStream::deadline_for(std::chrono::milliseconds each) const {
  std::optional<Clock::time_point> at;
  if (each.count() > 0) at = Clock::now() + each;
  if (run_deadline_ && (!at || *run_deadline_ < *at)) at = run_deadline_;
  return at;
}

void TlsStream::credit(size_t bytes) {
  if (!run_deadline_ || run_min_rate_ == 0) return;
  *run_deadline_ += std::chrono::microseconds(static_cast<std::int64_t>(bytes * 1'000'000 / run_min_rate_));
}

size_t TlsStream::raw_read(char* buf, size_t len) {
  if (fd_ < 0) throw NetError(NetError::Kind::Closed, net_texts::kClosed);
  const std::optional<Clock::time_point> at = deadline_for(read_timeout_);
  const bool has_deadline = at.has_value();
  const Clock::time_point deadline = at.value_or(Clock::time_point{});
  for (;;) {
    bool want_write = false;
    if (ssl_) {
      SigpipeGuard guard;
      ERR_clear_error();
      errno = 0;
      size_t got = 0;
      int r = SSL_read_ex(ssl_, buf, len, &got);
      if (r == 1) {
        credit(got);
        return got;
      }
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_ZERO_RETURN) throw_closed();
      if (e == SSL_ERROR_WANT_WRITE) {
        want_write = true;
      } else if (e != SSL_ERROR_WANT_READ) {
        throw_tls_error(e, "TLS read failed");
      }
    } else {
      ssize_t n = ::recv(fd_, buf, len, 0);
      if (n > 0) {
        credit(static_cast<size_t>(n));
        return static_cast<size_t>(n);
      }
      if (n == 0) throw_closed();
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        if (share_->aborted()) throw NetError(NetError::Kind::Aborted, net_texts::kAborted);
        throw NetError(NetError::Kind::Io, os_text(errno));
      }
    }
    if (share_->aborted()) throw NetError(NetError::Kind::Aborted, net_texts::kAborted);
    if (!wait_ready(want_write, deadline, has_deadline))
      throw NetError(NetError::Kind::Timeout, net_texts::kReadTimedOut);
  }
}

size_t TlsStream::raw_write(const char* buf, size_t len) {
  if (fd_ < 0) throw NetError(NetError::Kind::Closed, net_texts::kClosed);
  const std::optional<Clock::time_point> at = deadline_for(write_timeout_);
  const bool has_deadline = at.has_value();
  const Clock::time_point deadline = at.value_or(Clock::time_point{});
  for (;;) {
    bool want_read = false;
    if (ssl_) {
      SigpipeGuard guard;
      ERR_clear_error();
      errno = 0;
      size_t put = 0;
      int r = SSL_write_ex(ssl_, buf, len, &put);
      if (r == 1) {
        credit(put);
        return put;
      }
      int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_ZERO_RETURN) throw_closed();
      if (e == SSL_ERROR_WANT_READ) {
        want_read = true;
      } else if (e != SSL_ERROR_WANT_WRITE) {
        throw_tls_error(e, "TLS write failed");
      }
    } else {
      ssize_t n = ::send(fd_, buf, len, MSG_NOSIGNAL);
      if (n >= 0) {
        credit(static_cast<size_t>(n));
        return static_cast<size_t>(n);
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        if (share_->aborted()) throw NetError(NetError::Kind::Aborted, net_texts::kAborted);
        throw NetError(NetError::Kind::Io, os_text(errno));
      }
    }
    if (share_->aborted()) throw NetError(NetError::Kind::Aborted, net_texts::kAborted);
    if (!wait_ready(!want_read, deadline, has_deadline))
      throw NetError(NetError::Kind::Timeout, net_texts::kWriteTimedOut);
  }
}

void TlsStream::fill() {
  if (in_pos_ > 0 && (in_pos_ == in_.size() || in_pos_ >= kReadChunk)) {
    in_.erase(0, in_pos_);
    in_pos_ = 0;
  }
  size_t old = in_.size();
  in_.resize(old + kReadChunk);
  try {
    size_t n = raw_read(in_.data() + old, kReadChunk);
    in_.resize(old + n);
  } catch (...) {
    in_.resize(old);
    throw;
  }
}

std::string TlsStream::read_line(size_t max_len) {
  size_t scanned = 0;  // bytes after in_pos_ already known to hold no LF
  for (;;) {
    size_t nl = in_.find('\n', in_pos_ + scanned);
    if (nl != std::string::npos) {
      size_t len = nl + 1 - in_pos_;
      if (len > max_len) throw NetError(NetError::Kind::Protocol, net_texts::kLineTooLong);
      std::string line = in_.substr(in_pos_, len);
      in_pos_ += len;
      return line;
    }
    scanned = in_.size() - in_pos_;
    if (scanned > max_len) throw NetError(NetError::Kind::Protocol, net_texts::kLineTooLong);
    fill();
  }
}

void TlsStream::read_exact(size_t n, std::string& out) {
  size_t from_buffer = std::min(n, buffered());
  out.append(in_, in_pos_, from_buffer);
  in_pos_ += from_buffer;
  n -= from_buffer;
  // The rest goes straight into `out`, skipping the line buffer. `n` is the peer's word only, so
  // `out` grows as the bytes arrive (doubling, then exactly to the end), never ahead of them.
  while (n > 0) {
    const size_t old = out.size();
    if (out.capacity() == old) out.reserve(old + std::min(n, std::max(old, kReadChunk)));
    const size_t room = std::min({n, out.capacity() - old, kReadChunk});
    out.resize(old + room);
    size_t got = 0;
    try {
      got = raw_read(out.data() + old, room);
    } catch (...) {
      out.resize(old);
      throw;
    }
    out.resize(old + got);
    n -= got;
  }
}

void TlsStream::read_some(std::string& out) {
  if (buffered() == 0) fill();
  out.append(in_, in_pos_, buffered());
  in_pos_ = in_.size();
}

void TlsStream::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t n = raw_write(bytes.data(), bytes.size());
    bytes.remove_prefix(n);
  }
}

void TlsStream::start_tls(const TlsClientConfig& config, const std::string& server_name) {
  if (fd_ < 0) throw NetError(NetError::Kind::Closed, net_texts::kClosed);
  // Whatever arrived before the handshake came over the plain connection: drop it.
  in_.clear();
  in_pos_ = 0;
  ERR_clear_error();
  ssl_ = SSL_new(config.ctx());
  if (!ssl_) throw NetError(NetError::Kind::Tls, take_openssl_error("could not set up TLS"));
  auto fail_setup = [&](const char* fallback) {
    std::string text = take_openssl_error(fallback);
    SSL_free(ssl_);
    ssl_ = nullptr;
    throw NetError(NetError::Kind::Tls, text);
  };
  if (SSL_set_fd(ssl_, fd_) != 1) fail_setup("could not set up TLS");
  bool ip = is_ip_address(server_name);
  if (!ip && !server_name.empty() && SSL_set_tlsext_host_name(ssl_, server_name.c_str()) != 1)
    fail_setup("invalid server name");
  if (config.trust().mode == CertificateTrust::Mode::Verify) {
    if (ip) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), server_name.c_str()) != 1)
        fail_setup("invalid server address");
    } else {
      SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl_, server_name.c_str()) != 1) fail_setup("invalid server name");
    }
  }
  SSL_set_connect_state(ssl_);
  auto deadline = Clock::now() + handshake_timeout_;
  try {
    for (;;) {
      SigpipeGuard guard;
      ERR_clear_error();
      errno = 0;
      int r = SSL_connect(ssl_);
      if (r == 1) {
        peer_sha256_ = leaf_sha256(SSL_get0_peer_certificate(ssl_));
        break;
      }
      int e = SSL_get_error(ssl_, r);
      if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 && errno == 0)) {
          if (share_->aborted()) throw NetError(NetError::Kind::Aborted, net_texts::kAborted);
          throw NetError(NetError::Kind::Closed, net_texts::kHandshakeEof);
        }
        throw_tls_error(e, "TLS handshake failed");
      }
      if (share_->aborted()) throw NetError(NetError::Kind::Aborted, net_texts::kAborted);
      if (!wait_ready(e == SSL_ERROR_WANT_WRITE, deadline, true))
        throw NetError(NetError::Kind::Timeout, net_texts::kReadTimedOut);
    }
  } catch (...) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    throw;
  }
}

}  // namespace qs::net
