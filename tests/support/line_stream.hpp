// A blocking, line-oriented TCP connection on the loopback interface, optionally upgraded to TLS
// on either side. The test peers use it (the scripted peer as a server, the Dovecot fixture's
// "other client" as a client), and so can tests that need to poke a server by hand.
//
// Every read has a deadline: a silent peer makes a read return nullopt instead of hanging the test.
// Thread rules: one thread at a time per stream; not copyable, movable.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/test_ca.hpp"

namespace qs::test {

using namespace std::chrono_literals;

// A free TCP port on 127.0.0.1 (bound to port 0, read back, released). Another process may take
// it before the caller binds it: callers that can retry, should.
int free_loopback_port();
// Loopback listening socket on an ephemeral port; returns the fd and stores the port.
int listen_loopback(int* port);
// A plain TCP connection to 127.0.0.1:port, or -1.
int connect_loopback(int port);

class LineStream {
 public:
  // Connects to 127.0.0.1:port. Throws std::runtime_error when nothing listens.
  static LineStream connect(int port, std::chrono::milliseconds timeout = 10s);
  // Takes over an accepted socket.
  explicit LineStream(int fd);
  LineStream(LineStream&&) noexcept;
  LineStream& operator=(LineStream&&) noexcept;
  ~LineStream();

  // Client side of a TLS handshake that verifies the server against the trust roots
  // (SSL_CERT_FILE included) and checks `host` (a DNS name or an IP address). Throws
  // std::runtime_error with OpenSSL's reason when the handshake or the check fails.
  void start_tls_client(const std::string& host = "localhost");
  // Server side of a TLS handshake with `cert`. Throws std::runtime_error when it fails.
  void start_tls_server(const CertFiles& cert, std::chrono::milliseconds timeout = 10s);
  bool is_tls() const { return ssl_ != nullptr; }
  int fd() const { return fd_; }
  // The host name the client asked for (SNI) in a server-side handshake; empty when none.
  std::string tls_server_name() const;

  void write(std::string_view bytes);
  // The next line without its line ending (CRLF or LF); nullopt at end of stream or time-out.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s);
  // Exactly n bytes; nullopt at end of stream or time-out.
  std::optional<std::string> read_bytes(size_t n, std::chrono::milliseconds timeout = 10s);
  // True when the peer closes the stream (end of stream, reset) before the time-out with no
  // further data; false when it sends more or stays open.
  bool wait_closed(std::chrono::milliseconds timeout = 10s);

  // Orderly close (TLS close_notify, then FIN).
  void close();
  // Abortive close: the peer sees a connection reset.
  void reset();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  void set_timeout(std::chrono::steady_clock::time_point deadline);

  struct SslFree {
    void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
    void operator()(SSL* p) const { SSL_free(p); }
  };
  void handshake_failed(const char* side, int rc);

  int fd_ = -1;
  std::unique_ptr<SSL_CTX, SslFree> ctx_;
  std::unique_ptr<SSL, SslFree> ssl_;
  std::string buf_;
  bool eof_ = false;
};

}  // namespace qs::test
