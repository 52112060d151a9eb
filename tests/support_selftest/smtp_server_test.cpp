// The SMTP fixture records what a client delivered, in each of its three modes, and holds the
// client to TLS and sign-in the way a real submission server does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/line_stream.hpp"
#include "support/smtp_server.hpp"
#include "util/text.hpp"

namespace qs::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reads one (possibly multi-line) SMTP reply; returns its last line.
std::string reply(LineStream& conn) {
  for (;;) {
    std::optional<std::string> line = conn.read_line();
    if (!line) return "(no reply)";
    if (line->size() < 4 || (*line)[3] != '-') return *line;
  }
}

TEST(SmtpServer, RecordsTheTransactionInEveryMode) {
  struct Case {
    const char* name;
    SmtpMode mode;
    bool tls;
  };
  const Case cases[] = {{"plain", SmtpMode::Plain, false},
                        {"STARTTLS", SmtpMode::StartTls, true},
                        {"implicit TLS", SmtpMode::ImplicitTls, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer smtp({.mode = c.mode, .users = {{"bob", "pw"}}, .refuse_recipients = {"nobody@example.org"}});
    LineStream conn = LineStream::connect(smtp.port());
    if (c.mode == SmtpMode::ImplicitTls) conn.start_tls_client("localhost");
    EXPECT_THAT(reply(conn), HasSubstr("220"));
    conn.write("EHLO client.example\r\n");
    EXPECT_THAT(reply(conn), HasSubstr("250"));
    if (c.mode == SmtpMode::StartTls) {
      conn.write("STARTTLS\r\n");
      EXPECT_THAT(reply(conn), HasSubstr("220"));
      conn.start_tls_client("localhost");
      conn.write("EHLO client.example\r\n");
      EXPECT_THAT(reply(conn), HasSubstr("250"));
    }
    conn.write("AUTH PLAIN " + qs::base64_encode(std::string("\0bob\0pw", 7)) + "\r\n");
    EXPECT_THAT(reply(conn), HasSubstr("235"));
    conn.write("MAIL FROM:<bob@example.org>\r\n");
    EXPECT_THAT(reply(conn), HasSubstr("250"));
    conn.write("RCPT TO:<carol@example.org>\r\n");
    EXPECT_THAT(reply(conn), HasSubstr("250"));
    conn.write("RCPT TO:<nobody@example.org>\r\n");
    EXPECT_EQ(reply(conn), "550 5.1.1 <nobody@example.org>: Recipient address rejected");
    conn.write("DATA\r\n");
    EXPECT_THAT(reply(conn), HasSubstr("354"));
    conn.write("Subject: hi\r\n\r\n..dot-stuffed\r\nend\r\n.\r\n");
    EXPECT_THAT(reply(conn), HasSubstr("250"));

    std::vector<SmtpMessage> got = smtp.messages();
    ASSERT_EQ(got.size(), 1u) << smtp.log();
    EXPECT_EQ(got[0].helo, "client.example");
    EXPECT_EQ(got[0].auth_user, "bob");
    EXPECT_EQ(got[0].tls, c.tls);
    EXPECT_EQ(got[0].mail_from, "bob@example.org");
    EXPECT_THAT(got[0].rcpt_tos, ElementsAre("carol@example.org"));
    EXPECT_EQ(got[0].data, "Subject: hi\r\n\r\n.dot-stuffed\r\nend\r\n");
    conn.write("QUIT\r\n");
  }
}

TEST(SmtpServer, RefusesMailBeforeTlsAndSignIn) {
  SmtpServer smtp({.mode = SmtpMode::StartTls, .users = {{"bob", "pw"}}});
  LineStream conn = LineStream::connect(smtp.port());
  reply(conn);
  conn.write("EHLO client.example\r\n");
  reply(conn);
  conn.write("AUTH LOGIN\r\n");
  EXPECT_EQ(reply(conn), "530 Must issue a STARTTLS command first");
  conn.write("MAIL FROM:<bob@example.org>\r\n");
  EXPECT_EQ(reply(conn), "530 Must issue a STARTTLS command first");
  conn.write("STARTTLS\r\n");
  reply(conn);
  conn.start_tls_client("localhost");
  conn.write("EHLO client.example\r\n");
  reply(conn);
  conn.write("MAIL FROM:<bob@example.org>\r\n");
  EXPECT_THAT(reply(conn), HasSubstr("530"));
  conn.write("AUTH LOGIN\r\n");
  EXPECT_THAT(reply(conn), HasSubstr("334"));
  conn.write(qs::base64_encode("bob") + "\r\n");
  EXPECT_THAT(reply(conn), HasSubstr("334"));
  conn.write(qs::base64_encode("wrong") + "\r\n");
  EXPECT_THAT(reply(conn), HasSubstr("535"));
  EXPECT_TRUE(smtp.messages().empty());
}

}  // namespace
}  // namespace qs::test
