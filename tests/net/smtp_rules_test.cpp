// The SMTP client's pure rules: which hosts count as this computer, which envelope addresses it
// accepts, the greeting name, reply lines, and dot-stuffing.
#include <gtest/gtest.h>

#include "net/smtp/address.hpp"
#include "net/smtp/client.hpp"
#include "net/smtp/error.hpp"
#include "net/smtp/reply.hpp"

namespace qs::smtp {
namespace {

TEST(SmtpRules, LocalHosts) {
  struct Case {
    const char* host;
    bool local;
  } cases[] = {
      {"localhost", true},   {"LocalHost", true},         {"  localhost\t", true}, {"[::1]", true},
      {"::1", true},         {"[[127.0.0.1]]", true},     {"127.0.0.1", true},     {"127.200.1.5", true},
      {"localhost.", false}, {"::ffff:127.0.0.1", false}, {"10.0.0.1", false},     {"mail.example.org", false},
      {"", false},           {"128.0.0.1", false},        {"127.0.0.01", false},   {"local host", false},
      {"[::2]", false},      {"0:0:0:0:0:0:0:1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_host(c.host), c.local) << '"' << c.host << '"';
}

TEST(SmtpRules, EnvelopeAddresses) {
  struct Case {
    const char* address;
    bool valid;
  } cases[] = {
      {"ann@example.org", true},
      {"first.last+tag@sub.example.co.uk", true},
      {"jörg@bücher.example", true},
      {"\"two words\"@example.org", true},
      {"user@[127.0.0.1]", true},
      {"user@[IPv6:::1]", true},
      {"a@b", true},
      {"", false},
      {"no-at-sign", false},
      {"@example.org", false},
      {"ann@", false},
      {"ann@@example.org", false},
      {"ann smith@example.org", false},
      {".ann@example.org", false},
      {"ann.@example.org", false},
      {"an..n@example.org", false},
      {"ann@-example.org", false},
      {"ann@example..org", false},
      {"ann@example.org.", false},
      {"ann@exa_mple.org", false},
      {"ann@example.org\r\nRCPT TO:<evil@example.org>", false},
      {"ann\n@example.org", false},
      {"<ann@example.org>", false},
      {"\"unterminated@example.org", false},
      {"ann@[not an address]", false},
      {"ann@exa\xff.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_address(c.address), c.valid) << '"' << c.address << '"';
}

TEST(SmtpRules, GreetingNameFallsBackToTheLoopbackLiteral) {
  struct Case {
    const char* host;
    const char* hello;
  } cases[] = {
      {"desk-7", "desk-7"},      {"desk.example.lan", "desk.example.lan"},
      {"", "[127.0.0.1]"},       {"my desk", "[127.0.0.1]"},
      {"bücher", "[127.0.0.1]"}, {"desk\r\nMAIL", "[127.0.0.1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(hello_name_for(c.host), c.hello) << '"' << c.host << '"';
  EXPECT_FALSE(hello_name().empty());
}

TEST(SmtpRules, ReplyLines) {
  struct Case {
    const char* line;
    bool ok;
    int code;
    const char* text;
    bool last;
  } cases[] = {
      {"250 OK\r", true, 250, "OK", true}, {"250-PIPELINING", true, 250, "PIPELINING", false},
      {"354", true, 354, "", true},        {"421 4.3.2 later", true, 421, "4.3.2 later", true},
      {"25 OK", false, 0, "", false},      {"2500 OK", false, 0, "", false},
      {"abc def", false, 0, "", false},    {"650 odd", false, 0, "", false},
      {"", false, 0, "", false},
  };
  for (const auto& c : cases) {
    int code = 0;
    std::string text;
    bool last = false;
    ASSERT_EQ(parse_reply_line(c.line, code, text, last), c.ok) << c.line;
    if (!c.ok) continue;
    EXPECT_EQ(code, c.code) << c.line;
    EXPECT_EQ(text, c.text) << c.line;
    EXPECT_EQ(last, c.last) << c.line;
  }
}

TEST(SmtpRules, ExtensionsAndMechanisms) {
  Reply ehlo{
      250,
      {"mail.example.org greets you", "PIPELINING", "auth login Plain", "AUTH=XOAUTH2", "8bitmime", "SIZE 35882577"}};
  auto ext = parse_extensions(ehlo);
  EXPECT_TRUE(ext.count("8BITMIME"));
  EXPECT_TRUE(ext.count("SIZE"));
  EXPECT_FALSE(ext.count("MAIL.EXAMPLE.ORG"));
  EXPECT_EQ(auth_mechanisms(ext), (std::vector<std::string>{"LOGIN", "PLAIN", "XOAUTH2"}));
}

TEST(SmtpRules, ReplyTextShownToTheUser) {
  Reply r{550, {"5.1.1 no\tsuch \x1b[31muser\xff", "", "second line"}};
  EXPECT_EQ(r.text(), "5.1.1 nosuch [31muser\xEF\xBF\xBD second line");
}

TEST(SmtpRules, DotStuffing) {
  struct Case {
    const char* name;
    std::string data;
    std::string sent;
  } cases[] = {
      {"empty", "", ".\r\n"},
      {"ends with a line end", "a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {"no final line end", "a\r\nb", "a\r\nb\r\n.\r\n"},
      {"dot at the start", ".a\r\n", "..a\r\n.\r\n"},
      {"dot after a line end", "a\r\n.\r\n.b\r\n", "a\r\n..\r\n..b\r\n.\r\n"},
      {"dot inside a line", "a.b\r\n", "a.b\r\n.\r\n"},
      {"bare line feeds", "a\n.b\n", "a\r\n..b\r\n.\r\n"},
      {"bare carriage return", "a\r.\r\n", "a\r\n..\r\n.\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(dot_stuff(c.data), c.sent) << c.name;
}

TEST(SmtpRules, ErrorTexts) {
  using K = SmtpError::Kind;
  struct Case {
    K kind;
    int code;
    const char* cause;
    const char* text;
  } cases[] = {
      {K::Permanent, 550, "5.1.1 no such user", "permanent error (550): 5.1.1 no such user"},
      {K::Transient, 421, "", "transient error (421)"},
      {K::Response, 0, "bad", "response error: bad"},
      {K::Client, 0, "x", "internal client error: x"},
      {K::Connection, 0, "refused", "Connection error: refused"},
      {K::Network, 0, "reset", "network error: reset"},
      {K::Tls, 0, "", "tls error"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(SmtpError(c.kind, c.cause, c.code).what()), c.text);
}

}  // namespace
}  // namespace qs::smtp
