// Our SMTP client: one connection per message, over the shared TlsStream. It greets the server,
// secures the connection as the transport says (plain only when the caller allowed it, STARTTLS
// required, or TLS from the first byte), signs in (PLAIN, then LOGIN; or XOAUTH2 alone), sends
// MAIL FROM, one RCPT TO per recipient in order (duplicates kept), and the data dot-stuffed.
//
// send_mail blocks the calling thread for the whole dialogue (each connect, read and write bounded
// by the transport's time-out) and shares nothing. Every failure throws SmtpError; once the server
// has accepted the data the call succeeds whatever happens to the goodbye.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/smtp/error.hpp"
#include "net/tls_stream.hpp"

namespace qs::smtp {

enum class Security { Plain, StartTls, Tls };
enum class SignIn { PlainOrLogin, XOAuth2 };

inline constexpr std::chrono::milliseconds kDefaultTimeout{90'000};

struct Credentials {
  std::string user;
  std::string secret;  // the password, or the access token for XOAUTH2
};

struct Transport {
  std::string host;
  std::uint16_t port = 0;
  Security security = Security::Tls;
  // Required unless `security` is Plain.
  std::shared_ptr<const net::TlsClientConfig> tls;
  std::chrono::milliseconds timeout = kDefaultTimeout;
  std::string hello_name;
  std::optional<Credentials> credentials;  // none: no sign-in
  SignIn sign_in = SignIn::PlainOrLogin;
};

struct Envelope {
  std::string from;
  std::vector<std::string> to;
};

// Delivers `data` (a whole message) to `envelope`'s recipients. A sender or recipient holding a
// non-ASCII character needs SMTPUTF8 of the server, data holding a byte of 128 or more needs
// 8BITMIME; each is then declared with MAIL FROM, and a missing one fails before MAIL.
// Line ends in `data` are sent as CR LF.
void send_mail(const Transport& transport, const Envelope& envelope, std::string_view data);

// What the sign-in test of an account being saved learned.
struct LoginCheck {
  bool noop_ok = false;            // NOOP after the sign-in got a 2xx reply
  std::string certificate_sha256;  // the server certificate's SHA-256 (hex), when TLS was used
};

// Connects and secures the connection as send_mail does, signs in, sends NOOP, then QUIT and
// closes. A failure up to the sign-in throws SmtpError; a NOOP that fails in any way is only
// reported in the answer.
LoginCheck check_login(const Transport& transport);

// `data` with every line end as CR LF, every line starting with "." given another ".", and the
// closing "." line: the bytes that follow the server's 354.
std::string dot_stuff(std::string_view data);

}  // namespace qs::smtp
