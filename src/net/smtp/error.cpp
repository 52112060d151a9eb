#include "net/smtp/error.hpp"

#include "net/texts.hpp"

namespace qs::smtp {

std::string describe(SmtpError::Kind kind, int code, const std::string& cause) {
  std::string text;
  switch (kind) {
    case SmtpError::Kind::Permanent: text = std::string(net_texts::kPermanent) + std::to_string(code) + ")"; break;
    case SmtpError::Kind::Transient: text = std::string(net_texts::kTransient) + std::to_string(code) + ")"; break;
    case SmtpError::Kind::Response: text = net_texts::kResponse; break;
    case SmtpError::Kind::Client: text = net_texts::kClient; break;
    case SmtpError::Kind::Connection: text = net_texts::kConnection; break;
    case SmtpError::Kind::Network: text = net_texts::kNetwork; break;
    case SmtpError::Kind::Tls: text = net_texts::kTls; break;
  }
  if (!cause.empty()) text += ": " + cause;
  return text;
}

SmtpError::SmtpError(Kind kind, std::string cause, int code)
    : AppError(describe(kind, code, cause)), kind_(kind), code_(code), detail_(std::move(cause)) {}

}  // namespace qs::smtp
