// The IMAP client's failures. A tagged NO or BAD answer is a refusal (the replay of queued changes
// drops a refused change at once and retries any other failure); errors of the socket and of the
// TLS layer stay net::NetError with their own texts, except the peer closing the connection,
// which becomes ImapError::Kind::ConnectionLost ("Connection Lost").
#pragma once

#include <string>

#include "util/app_error.hpp"

namespace qs::imap {

class ImapError : public AppError {
 public:
  enum class Kind {
    No,              // tagged NO
    Bad,             // tagged BAD
    Input,           // a value the client will not send (CR or LF)
    Parse,           // an answer that cannot be read
    Unexpected,      // a readable answer that does not fit the command
    ConnectionLost,  // the server closed the connection
    Append,          // the server did not let an upload start
  };
  ImapError(Kind kind, std::string text, std::string code = {})
      : AppError(std::move(text)), kind_(kind), code_(std::move(code)) {}
  Kind kind() const noexcept { return kind_; }
  bool is_refusal() const noexcept { return kind_ == Kind::No || kind_ == Kind::Bad; }
  // The response code of a refusal, upper-cased ("EXPUNGEISSUED"); empty without one.
  const std::string& code() const noexcept { return code_; }

 private:
  Kind kind_;
  std::string code_;
};

// Whether an exception is the server refusing a command (tagged NO or BAD).
inline bool is_refusal(const std::exception& e) {
  auto* ie = dynamic_cast<const ImapError*>(&e);
  return ie && ie->is_refusal();
}

// Whether an exception is a refusal because messages it named were expunged meanwhile, by
// another client's hand.
inline bool is_expunge_issued(const std::exception& e) {
  auto* ie = dynamic_cast<const ImapError*>(&e);
  return ie && ie->is_refusal() && ie->code() == "EXPUNGEISSUED";
}

}  // namespace qs::imap
