// The SMTP client against a real server (aiosmtpd on loopback: plain, STARTTLS, implicit TLS, AUTH),
// and against a scripted peer for what a real server cannot be made to do (XOAUTH2, LOGIN only, a
// connection dropped in the middle of DATA, odd replies, a silent server).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/smtp/client.hpp"
#include "net/texts.hpp"
#include "support/line_stream.hpp"
#include "support/scripted_peer.hpp"
#include "support/smtp_server.hpp"
#include "util/text.hpp"

namespace qs::smtp {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;
using test::SmtpMode;
using test::SmtpServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kData = "Subject: hi\r\n\r\n.leading dot\r\nbody\r\n";

Transport transport(int port, Security security, bool accept_invalid_certs = false) {
  Transport t;
  t.host = "127.0.0.1";
  t.port = static_cast<std::uint16_t>(port);
  t.security = security;
  if (security != Security::Plain) t.tls = std::make_shared<const net::TlsClientConfig>(accept_invalid_certs);
  t.hello_name = "testhost";
  t.timeout = 10s;
  return t;
}

Transport signed_in(Transport t, std::string user, std::string secret, SignIn how = SignIn::PlainOrLogin) {
  t.credentials = Credentials{std::move(user), std::move(secret)};
  t.sign_in = how;
  return t;
}

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const SmtpError& e) {
    return e.what();
  }
  return "<no error>";
}

const Envelope kEnvelope{"bob@example.org", {"carol@example.org", "dave@example.org", "carol@example.org"}};

TEST(SmtpClient, DeliversInEveryModeWithSignIn) {
  struct Case {
    const char* name;
    SmtpMode mode;
    Security security;
  } cases[] = {{"plain", SmtpMode::Plain, Security::Plain},
               {"STARTTLS", SmtpMode::StartTls, Security::StartTls},
               {"implicit TLS", SmtpMode::ImplicitTls, Security::Tls}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer server({.mode = c.mode, .users = {{"bob", "s3cret"}}});
    send_mail(signed_in(transport(server.port(), c.security), "bob", "s3cret"), kEnvelope, kData);
    auto got = server.messages();
    ASSERT_EQ(got.size(), 1u) << server.log();
    EXPECT_EQ(got[0].helo, "testhost");
    EXPECT_EQ(got[0].auth_user, "bob");
    EXPECT_EQ(got[0].tls, c.security != Security::Plain);
    EXPECT_EQ(got[0].mail_from, "bob@example.org");
    EXPECT_THAT(got[0].rcpt_tos, ElementsAre("carol@example.org", "dave@example.org", "carol@example.org"));
    EXPECT_EQ(got[0].data, kData);
    EXPECT_TRUE(got[0].mail_options.empty());
  }
}

TEST(SmtpClient, ServerRefusals) {
  struct Case {
    const char* name;
    Security security;
    std::string password;
    std::vector<std::string> to;
    std::string error;
  } cases[] = {
      {"wrong password",
       Security::StartTls,
       "wrong",
       {"carol@example.org"},
       "permanent error (535): 5.7.8 Authentication credentials invalid"},
      {"refused recipient",
       Security::StartTls,
       "s3cret",
       {"carol@example.org", "nobody@example.org"},
       "permanent error (550): 5.1.1 <nobody@example.org>: Recipient address rejected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer server(
        {.mode = SmtpMode::StartTls, .users = {{"bob", "s3cret"}}, .refuse_recipients = {"nobody@example.org"}});
    EXPECT_EQ(error_of([&] {
                send_mail(signed_in(transport(server.port(), c.security), "bob", c.password),
                          Envelope{"bob@example.org", c.to}, kData);
              }),
              c.error);
    EXPECT_TRUE(server.messages().empty());
  }
}

TEST(SmtpClient, StartTlsIsRequiredWhenAsked) {
  SmtpServer server({.mode = SmtpMode::Plain});
  EXPECT_EQ(error_of([&] { send_mail(transport(server.port(), Security::StartTls), kEnvelope, kData); }),
            std::string(net_texts::kTls) + ": " + net_texts::kNoStartTls);
  EXPECT_TRUE(server.messages().empty());
}

TEST(SmtpClient, CertificateChecks) {
  const auto& ca = test::TestCa::instance();
  struct Case {
    const char* name;
    test::CertFiles cert;
    bool accept_invalid;
    bool delivered;
  } cases[] = {
      {"trusted", ca.server(), false, true},
      {"untrusted", ca.untrusted(), false, false},
      {"untrusted, accepted by the account", ca.untrusted(), true, true},
      {"other host name", ca.wrong_host(), false, false},
      {"other host name, accepted by the account", ca.wrong_host(), true, true},
  };
  for (const auto& c : cases) {
    for (auto [mode, security] :
         {std::pair{SmtpMode::StartTls, Security::StartTls}, std::pair{SmtpMode::ImplicitTls, Security::Tls}}) {
      SCOPED_TRACE(std::string(c.name) + (security == Security::Tls ? " (implicit TLS)" : " (STARTTLS)"));
      SmtpServer server({.mode = mode, .cert = c.cert});
      std::string error =
          error_of([&] { send_mail(transport(server.port(), security, c.accept_invalid), kEnvelope, kData); });
      if (c.delivered) {
        EXPECT_EQ(error, "<no error>");
        EXPECT_EQ(server.messages().size(), 1u);
      } else {
        EXPECT_THAT(error, StartsWith("tls error: "));
        EXPECT_THAT(error, HasSubstr("certificate verify failed"));
        EXPECT_TRUE(server.messages().empty());
      }
    }
  }
}

TEST(SmtpClient, NothingListening) {
  int port = test::free_loopback_port();
  EXPECT_THAT(error_of([&] { send_mail(transport(port, Security::Plain), kEnvelope, kData); }),
              StartsWith("Connection error: "));
}

// ---- scripted conversations ----

ScriptedPeer& greet(ScriptedPeer& peer, const std::string& extensions) {
  peer.server("220 peer.example ESMTP").client("EHLO testhost").server("250-peer.example");
  return peer.server("250 " + extensions);
}

ScriptedPeer& deliver(ScriptedPeer& peer, const std::string& mail_line) {
  return peer.client(mail_line)
      .server("250 2.1.0 OK")
      .client("RCPT TO:<carol@example.org>")
      .server("250 2.1.5 OK")
      .client("DATA")
      .server("354 go ahead")
      .client("Subject: hi")
      .client("")
      .client("body")
      .client(".")
      .server("250 2.0.0 queued");
}

ScriptedPeer& goodbye(ScriptedPeer& peer) { return peer.client("QUIT").server("221 bye").client_closes(); }

const Envelope kOne{"bob@example.org", {"carol@example.org"}};
constexpr const char* kShortData = "Subject: hi\r\n\r\nbody\r\n";

TEST(SmtpClientScripted, XOAuth2SignIn) {
  ScriptedPeer peer;
  greet(peer, "AUTH PLAIN LOGIN XOAUTH2")
      .client("AUTH XOAUTH2 " + base64_encode(std::string("user=bob@example.org\x01"
                                                          "auth=Bearer ya29.token\x01\x01")))
      .server("235 2.7.0 Accepted");
  deliver(peer, "MAIL FROM:<bob@example.org>");
  goodbye(peer);
  peer.start();
  Transport t = signed_in(transport(peer.port(), Security::Plain), "bob@example.org", "ya29.token", SignIn::XOAuth2);
  EXPECT_EQ(error_of([&] { send_mail(t, kOne, kShortData); }), "<no error>");
  EXPECT_TRUE(peer.finish());
}

TEST(SmtpClientScripted, XOAuth2RefusalIsAnsweredBeforeTheError) {
  ScriptedPeer peer;
  greet(peer, "AUTH XOAUTH2")
      .client("AUTH XOAUTH2 {any}")
      .server("334 eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIn0=")
      .client("")
      .server("535 5.7.8 Username and Password not accepted");
  goodbye(peer);
  peer.start();
  Transport t = signed_in(transport(peer.port(), Security::Plain), "bob@example.org", "expired", SignIn::XOAuth2);
  EXPECT_EQ(error_of([&] { send_mail(t, kOne, kShortData); }),
            "permanent error (535): 5.7.8 Username and Password not accepted");
  EXPECT_TRUE(peer.finish());
}

TEST(SmtpClientScripted, SignInNeedsAMechanismOfOurs) {
  struct Case {
    const char* name;
    const char* offered;
    SignIn how;
  } cases[] = {{"oauth account, server without XOAUTH2", "AUTH PLAIN LOGIN", SignIn::XOAuth2},
               {"password account, server with XOAUTH2 only", "AUTH XOAUTH2", SignIn::PlainOrLogin},
               {"no AUTH at all", "8BITMIME", SignIn::PlainOrLogin}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    goodbye(greet(peer, c.offered));
    peer.start();
    Transport t = signed_in(transport(peer.port(), Security::Plain), "bob", "pw", c.how);
    EXPECT_EQ(error_of([&] { send_mail(t, kOne, kShortData); }),
              std::string(net_texts::kClient) + ": " + net_texts::kNoAuthMechanism);
    EXPECT_TRUE(peer.finish());
  }
}

TEST(SmtpClientScripted, LoginWhenPlainIsNotOffered) {
  ScriptedPeer peer;
  greet(peer, "AUTH LOGIN")
      .client("AUTH LOGIN")
      .server("334 VXNlcm5hbWU6")
      .client(base64_encode("bob"))
      .server("334 UGFzc3dvcmQ6")
      .client(base64_encode("pa ss"))
      .server("235 2.7.0 ok");
  deliver(peer, "MAIL FROM:<bob@example.org>");
  goodbye(peer);
  peer.start();
  EXPECT_EQ(error_of([&] {
              send_mail(signed_in(transport(peer.port(), Security::Plain), "bob", "pa ss"), kOne, kShortData);
            }),
            "<no error>");
  EXPECT_TRUE(peer.finish());
}

TEST(SmtpClientScripted, ConnectionDroppedInTheMiddleOfData) {
  ScriptedPeer peer;
  greet(peer, "8BITMIME")
      .client("MAIL FROM:<bob@example.org>")
      .server("250 OK")
      .client("RCPT TO:<carol@example.org>")
      .server("250 OK")
      .client("DATA")
      .server("354 go ahead")
      .client("Subject: hi")
      .drop();
  peer.start();
  EXPECT_THAT(error_of([&] { send_mail(transport(peer.port(), Security::Plain), kOne, kShortData); }),
              StartsWith("network error: "));
  EXPECT_TRUE(peer.finish());
}

TEST(SmtpClientScripted, RepliesThatEndTheSend) {
  struct Case {
    const char* name;
    std::function<void(ScriptedPeer&)> script;
    std::string error;
  } cases[] = {
      {"greeting refused", [](ScriptedPeer& p) { goodbye(p.server("554 5.3.2 no service here")); },
       "permanent error (554): 5.3.2 no service here"},
      {"MAIL deferred",
       [](ScriptedPeer& p) {
         goodbye(greet(p, "8BITMIME")
                     .client("MAIL FROM:<bob@example.org>")
                     .server("421-4.3.2 busy")
                     .server("421 4.3.2 try later"));
       },
       "transient error (421): 4.3.2 busy 4.3.2 try later"},
      {"unreadable reply", [](ScriptedPeer& p) { goodbye(p.server("hello there")); },
       std::string(net_texts::kResponse) + ": " + net_texts::kUnreadableReply},
      {"reply lines with two codes", [](ScriptedPeer& p) { goodbye(p.server("220-peer").server("250 peer")); },
       std::string(net_texts::kResponse) + ": " + net_texts::kUnreadableReply},
      {"unexpected positive reply to DATA",
       [](ScriptedPeer& p) {
         goodbye(greet(p, "8BITMIME")
                     .client("MAIL FROM:<bob@example.org>")
                     .server("250 OK")
                     .client("RCPT TO:<carol@example.org>")
                     .server("250 OK")
                     .client("DATA")
                     .server("250 what"));
       },
       std::string(net_texts::kResponse) + ": " + net_texts::kUnexpectedReply + "250 what"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    c.script(peer);
    peer.start();
    EXPECT_EQ(error_of([&] { send_mail(transport(peer.port(), Security::Plain), kOne, kShortData); }), c.error);
    EXPECT_TRUE(peer.finish());
  }
}

TEST(SmtpClientScripted, HeloWhenEhloIsUnknown) {
  ScriptedPeer peer;
  peer.server("220 old.example")
      .client("EHLO testhost")
      .server("502 5.5.1 unknown command")
      .client("HELO testhost")
      .server("250 old.example");
  deliver(peer, "MAIL FROM:<bob@example.org>");
  goodbye(peer);
  peer.start();
  EXPECT_EQ(error_of([&] { send_mail(transport(peer.port(), Security::Plain), kOne, kShortData); }), "<no error>");
  EXPECT_TRUE(peer.finish());
}

TEST(SmtpClientScripted, ExtensionsDeclaredWithMail) {
  struct Case {
    const char* name;
    Envelope envelope;
    std::string data;
    const char* offered;
    std::string mail_line;  // empty: refused before MAIL
    std::string error;
  } cases[] = {
      {"8-bit data", kOne, "Subject: caf\xc3\xa9\r\n\r\nbody\r\n", "8BITMIME",
       "MAIL FROM:<bob@example.org> BODY=8BITMIME", ""},
      {"8-bit data, no 8BITMIME", kOne, "Subject: caf\xc3\xa9\r\n\r\nbody\r\n", "PIPELINING", "",
       std::string(net_texts::kClient) + ": " + net_texts::kNo8BitMime},
      {"UTF-8 sender", Envelope{"j\xc3\xb6rg@example.org", {"carol@example.org"}}, kShortData, "SMTPUTF8",
       "MAIL FROM:<j\xc3\xb6rg@example.org> SMTPUTF8", ""},
      {"UTF-8 recipient, no SMTPUTF8", Envelope{"bob@example.org", {"j\xc3\xb6rg@example.org"}}, kShortData, "8BITMIME",
       "", std::string(net_texts::kClient) + ": " + net_texts::kNoSmtpUtf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    greet(peer, c.offered);
    if (!c.mail_line.empty()) {
      peer.client(c.mail_line).server("250 OK");
      for (const auto& r : c.envelope.to) peer.client("RCPT TO:<" + r + ">").server("250 OK");
      peer.client("DATA").server("354 go").client_until(".").server("250 queued");
    }
    goodbye(peer);
    peer.start();
    std::string error = error_of([&] { send_mail(transport(peer.port(), Security::Plain), c.envelope, c.data); });
    EXPECT_EQ(error, c.error.empty() ? "<no error>" : c.error);
    EXPECT_TRUE(peer.finish());
  }
}

TEST(SmtpClientScripted, SilentServerTimesOut) {
  ScriptedPeer peer;
  peer.server("220 peer.example").client("EHLO testhost").pause(3s).client_closes();
  peer.start();
  Transport t = transport(peer.port(), Security::Plain);
  t.timeout = 1s;
  EXPECT_EQ(error_of([&] { send_mail(t, kOne, kShortData); }),
            std::string(net_texts::kNetwork) + ": " + net_texts::kReadTimedOut);
  EXPECT_TRUE(peer.finish());
}

// The sign-in test of an account form: sign in, NOOP, QUIT; nothing is sent.
TEST(SmtpClientScripted, LoginCheck) {
  const std::string auth = "AUTH PLAIN " + base64_encode(std::string("\0bob\0pw", 7));
  struct Case {
    const char* name;
    const char* noop_answer;
    bool noop_ok;
  } cases[] = {
      {"NOOP accepted", "250 2.0.0 OK", true},
      {"NOOP refused", "502 5.5.1 not here", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    greet(peer, "AUTH PLAIN").client(auth).server("235 2.7.0 Accepted").client("NOOP").server(c.noop_answer);
    goodbye(peer);
    peer.start();
    LoginCheck check = check_login(signed_in(transport(peer.port(), Security::Plain), "bob", "pw"));
    EXPECT_EQ(check.noop_ok, c.noop_ok);
    EXPECT_EQ(check.certificate_sha256, "");
    EXPECT_TRUE(peer.finish());
  }

  ScriptedPeer refused;
  greet(refused, "AUTH PLAIN").client(auth).server("535 5.7.8 bad credentials");
  goodbye(refused);
  refused.start();
  EXPECT_EQ(error_of([&] { check_login(signed_in(transport(refused.port(), Security::Plain), "bob", "pw")); }),
            std::string(net_texts::kPermanent) + "535): 5.7.8 bad credentials");
  EXPECT_TRUE(refused.finish());
}

}  // namespace
}  // namespace qs::smtp
