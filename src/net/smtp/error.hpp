// The SMTP client's one failure type. Its text is the kind of failure, then ": " and the cause when
// there is one ("permanent error (550): 5.1.1 Recipient address rejected", "tls error: certificate
// verify failed", "Connection error: connection refused (os error 111)").
#pragma once

#include <optional>
#include <string>

#include "util/app_error.hpp"

namespace qs::smtp {

class SmtpError : public AppError {
 public:
  enum class Kind {
    Permanent,   // a 5xx reply
    Transient,   // a 4xx reply
    Response,    // a reply that cannot be read, or one that fits no rule
    Client,      // the client cannot go on (no usable sign-in method, a missing extension)
    Connection,  // resolving or connecting failed
    Network,     // the connection failed once it was made (closed, reset, timed out)
    Tls,         // setting up TLS, the handshake, or a server without STARTTLS
  };
  // `code` only for Permanent and Transient.
  SmtpError(Kind kind, std::string cause, int code = 0);

  Kind kind() const noexcept { return kind_; }
  int code() const noexcept { return code_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  Kind kind_;
  int code_;
  std::string detail_;
};

// "kind[ (code)]" followed by ": cause" when the cause is not empty.
std::string describe(SmtpError::Kind kind, int code, const std::string& cause);

}  // namespace qs::smtp
