// One blocking byte stream to a mail server, plain TCP first and TLS on demand, shared by the IMAP
// and the SMTP clients.
//
// A stream is owned and used by one thread at a time. The only call another thread may make is
// StreamAborter::abort() (from abort_handle()), which shuts the socket down so that a blocked read
// or write returns at once with NetError::Kind::Aborted; it stays safe after the stream is gone.
//
// Every failure throws NetError, whose text is what the user reads inside the caller's sentence:
// the system's text for socket errors, OpenSSL's reason (plus the certificate check's result) for
// TLS errors, and the texts of net/texts.hpp for the stream's own conditions.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace qs::net {

class NetError : public AppError {
 public:
  enum class Kind {
    Resolve,   // the name did not resolve
    Connect,   // no address accepted the connection
    Timeout,   // a read, write or connect ran past its time-out
    Closed,    // the peer closed the connection
    Aborted,   // abort() was called
    Io,        // any other socket error
    Tls,       // TLS set-up, handshake or record error
    Protocol,  // the peer broke the stream's framing (a line too long)
  };
  NetError(Kind kind, std::string text) : AppError(std::move(text)), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Which server certificate a connection accepts.
struct CertificateTrust {
  enum class Mode {
    Verify,  // a chain to the trusted roots, and the server name
    Pinned,  // exactly the leaf certificate whose SHA-256 is `sha256`; chain and name unchecked
    Any,     // any certificate and name: only to learn the certificate that is to be pinned
  };
  Mode mode = Mode::Verify;
  std::string sha256;  // Pinned: lower-case hex of the SHA-256 of the leaf's DER encoding

  static CertificateTrust verify() { return {}; }
  static CertificateTrust pinned(std::string sha256_hex) { return {Mode::Pinned, std::move(sha256_hex)}; }
  static CertificateTrust any() { return {Mode::Any, {}}; }
  // An account's setting: "accept invalid certificates" accepts the certificate pinned when the
  // account was saved and nothing else; without a pin the usual checks apply.
  static CertificateTrust for_account(bool accept_invalid_certs, const std::string& pin) {
    return accept_invalid_certs && !pin.empty() ? pinned(pin) : verify();
  }
};

// The TLS settings of one connection: TLS 1.2 at least, the system's trusted roots (honouring
// SSL_CERT_FILE / SSL_CERT_DIR), and the certificate checks that `trust` asks for. A pinned
// certificate that does not match fails the handshake as an untrusted one does ("certificate
// verify failed: certificate rejected"). Building fails with OpenSSL's text.
class TlsClientConfig {
 public:
  explicit TlsClientConfig(CertificateTrust trust);
  // Verify, or with `accept_invalid_certs` Any.
  explicit TlsClientConfig(bool accept_invalid_certs)
      : TlsClientConfig(accept_invalid_certs ? CertificateTrust::any() : CertificateTrust::verify()) {}
  ~TlsClientConfig();
  TlsClientConfig(const TlsClientConfig&) = delete;
  TlsClientConfig& operator=(const TlsClientConfig&) = delete;

  const CertificateTrust& trust() const { return trust_; }
  SSL_CTX* ctx() const { return ctx_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  CertificateTrust trust_;  // the verify callback points at it: the config never moves
};

// The part of a stream that other threads may touch: the socket, guarded so that abort() never
// races with close().
class SocketShare {
 public:
  explicit SocketShare(int fd) : fd_(fd) {}
  ~SocketShare();
  void abort();
  void close();
  bool aborted() const;
  int fd() const { return fd_; }

 private:
  mutable std::mutex mutex_;
  int fd_;
  bool aborted_ = false;
};

class StreamAborter {
 public:
  StreamAborter() = default;
  explicit StreamAborter(std::shared_ptr<SocketShare> s) : share_(std::move(s)) {}
  void abort() const {
    if (share_) share_->abort();
  }

 private:
  std::shared_ptr<SocketShare> share_;
};

class TlsStream {
 public:
  static constexpr std::chrono::milliseconds kDefaultConnectTimeout{30'000};
  static constexpr std::chrono::milliseconds kDefaultReadTimeout{300'000};
  static constexpr size_t kDefaultMaxLine = 64 * 1024;

  // Resolves `host` and tries each address in the resolver's order with a non-blocking connect
  // bounded by `connect_timeout`; the first that accepts is used, else the last address's error.
  static std::unique_ptr<TlsStream> connect(const std::string& host, std::uint16_t port,
                                            std::chrono::milliseconds connect_timeout = kDefaultConnectTimeout);
  // Wraps a connected socket (tests use one end of a socketpair). Takes ownership of `fd`.
  static std::unique_ptr<TlsStream> adopt(int fd);

  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Runs the TLS handshake over the connection, in place. Bytes read ahead on the plain
  // connection are discarded first (they were sent before the upgrade and cannot be trusted).
  // `server_name` is sent as SNI (host names only) and checked against the certificate (as an
  // address when it is one) unless the config accepts invalid certificates.
  void start_tls(const TlsClientConfig& config, const std::string& server_name);
  bool is_tls() const { return ssl_ != nullptr; }
  // After start_tls: the SHA-256 (lower-case hex) of the certificate the server showed.
  const std::string& peer_certificate_sha256() const { return peer_sha256_; }

  // Time-out of each read and each write; zero means wait as long as the system lets a socket.
  void set_read_timeout(std::chrono::milliseconds t) { read_timeout_ = t; }
  std::chrono::milliseconds read_timeout() const { return read_timeout_; }
  void set_write_timeout(std::chrono::milliseconds t) { write_timeout_ = t; }

  // One limit for a run of reads and writes (a whole command), on top of each one's own time-out:
  // `budget` from now, extended by the time the bytes moved meanwhile take at `min_rate` bytes a
  // second (0: no extension). A large transfer that keeps moving is never cut; a peer that trickles
  // a byte now and then is. Running past it fails with Kind::Timeout.
  void start_deadline(std::chrono::milliseconds budget, std::uint64_t min_rate);
  void end_deadline() { run_deadline_.reset(); }
  bool has_deadline() const { return run_deadline_.has_value(); }

  // One line up to and including its LF (a CR before it stays). A line longer than `max_len`
  // fails with Kind::Protocol; the end of the stream before a LF fails with Kind::Closed.
  std::string read_line(size_t max_len = kDefaultMaxLine);
  // Appends exactly `n` bytes to `out`, which grows as they arrive rather than by `n` at once.
  void read_exact(size_t n, std::string& out);
  // Appends what is buffered, or else what one read from the connection brings (at least a byte).
  void read_some(std::string& out);
  void write_all(std::string_view bytes);

  // Bytes already read from the connection but not yet handed out.
  size_t buffered() const { return in_.size() - in_pos_; }

  StreamAborter abort_handle() const { return StreamAborter(share_); }
  // Closes the connection without a goodbye; later calls fail.
  void close();

 private:
  explicit TlsStream(int fd);
  // Reads more bytes into the buffer; throws on the end of the stream and on errors.
  void fill();
  size_t raw_read(char* buf, size_t len);
  size_t raw_write(const char* buf, size_t len);
  // The earlier of now + `each` (none when zero) and the run's deadline; nullopt for neither.
  std::optional<std::chrono::steady_clock::time_point> deadline_for(std::chrono::milliseconds each) const;
  // Moves the run's deadline on by the time `bytes` take at the run's minimum rate.
  void credit(size_t bytes);
  // Waits until the socket is ready; false on time-out.
  bool wait_ready(bool for_write, std::chrono::steady_clock::time_point deadline, bool has_deadline);
  [[noreturn]] void throw_tls_error(int ssl_err, const char* fallback);
  [[noreturn]] void throw_closed();

  std::shared_ptr<SocketShare> share_;
  int fd_;
  SSL* ssl_ = nullptr;
  std::string peer_sha256_;
  std::string in_;
  size_t in_pos_ = 0;
  std::chrono::milliseconds read_timeout_{0};
  std::chrono::milliseconds write_timeout_{0};
  std::chrono::milliseconds handshake_timeout_{kDefaultConnectTimeout};
  std::optional<std::chrono::steady_clock::time_point> run_deadline_;
  std::uint64_t run_min_rate_ = 0;
};

}  // namespace qs::net
