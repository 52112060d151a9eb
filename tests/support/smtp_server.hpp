// A real SMTP server for one test (aiosmtpd under /usr/bin/python3), on 127.0.0.1 with a port of
// its own, that records every message it accepts.
//
//   qs::test::SmtpServer smtp({.mode = SmtpMode::StartTls, .users = {{"bob", "pw"}}});
//   ...send through 127.0.0.1:smtp.port()...
//   ASSERT_EQ(smtp.messages().size(), 1u);
//   EXPECT_EQ(smtp.messages()[0].rcpt_tos, (std::vector<std::string>{"carol@example.org"}));
//
// StartTls offers STARTTLS and refuses MAIL and AUTH before it; ImplicitTls speaks TLS from the
// first byte; Plain never offers TLS. With users, AUTH PLAIN and LOGIN are offered and required.
// A message is recorded before the server answers 250 to its DATA, so once the client has that
// answer, messages() shows it. Started in the constructor once it listens; killed in the destructor.
// Thread rules: one test thread uses an instance.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/mail_user.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace qs::test {

enum class SmtpMode { Plain, StartTls, ImplicitTls };

struct SmtpOptions {
  SmtpMode mode = SmtpMode::StartTls;
  std::vector<MailUser> users;                 // empty: no AUTH offered or needed
  std::vector<std::string> refuse_recipients;  // RCPT TO these gets "550 5.1.1 <addr>: Recipient address rejected"
  std::optional<CertFiles> cert;               // default: TestCa::instance().server()
};

// One accepted message.
struct SmtpMessage {
  std::string helo;       // the EHLO/HELO name the client gave
  std::string auth_user;  // who signed in; empty without AUTH
  bool tls = false;       // the transaction ran over TLS
  std::string mail_from;
  std::vector<std::string> mail_options;  // e.g. "SIZE=123", "BODY=8BITMIME"
  std::vector<std::string> rcpt_tos;      // accepted recipients only
  std::string data;                       // the DATA bytes (CRLF line ends, dot-stuffing undone)
};

class SmtpServer {
 public:
  explicit SmtpServer(SmtpOptions options = {});
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  int port() const { return port_; }
  // Every message accepted so far, in order.
  std::vector<SmtpMessage> messages() const;
  // The server's own output (aiosmtpd's log), for failure messages.
  std::string log() const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace qs::test
