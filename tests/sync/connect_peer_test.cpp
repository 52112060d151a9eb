// connect_imap against a scripted server: the conversations Dovecot cannot be made to have.
#include <gtest/gtest.h>

#include "support/scripted_peer.hpp"
#include "support/test_ca.hpp"
#include "sync/connect.hpp"
#include "sync_fixture.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

using test::ScriptedPeer;
using test::sign_in_error;

Account peer_account(const ScriptedPeer& peer, const std::string& security, const std::string& auth_type,
                     const std::string& host = "localhost") {
  Account a;
  a.username = "alice@example.com";
  a.auth_type = auth_type;
  a.imap_host = host;
  a.imap_port = static_cast<std::uint16_t>(peer.port());
  a.imap_security = security;
  return a;
}

class ConnectPeer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::TestCa::instance(); }
};

TEST_F(ConnectPeer, Xoauth2) {
  const std::string line = base64_encode(
      "user=alice@example.com\x01"
      "auth=Bearer tok-123\x01\x01");
  struct Case {
    const char* name;
    std::vector<std::string> challenges;  // each answered with `line`
    std::string final_answer;
    std::string result;
  } cases[] = {
      {"accepted", {"+"}, "a1 OK Success", "(signed in)"},
      {"refused_after_error_challenge",
       {"+", "+ eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiQmVhcmVyIn0="},
       "a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)",
       "sign-in failed: No Response: Invalid credentials (Failure)"},
      {"bad", {"+ "}, "a1 BAD AUTHENTICATE failed", "sign-in failed: Bad Response: AUTHENTICATE failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer;
    peer.starttls().server("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready").client("a1 AUTHENTICATE XOAUTH2");
    for (const auto& ch : c.challenges) peer.server(ch).client(line);
    peer.server(c.final_answer);
    peer.start();
    EXPECT_EQ(sign_in_error(peer_account(peer, "tls", "oauth2"), "tok-123"), c.result);
    EXPECT_TRUE(peer.finish());
    EXPECT_EQ(peer.tls_server_name(), "localhost");
  }
}

TEST_F(ConnectPeer, Xoauth2UnreadableChallenge) {
  ScriptedPeer peer;
  peer.starttls().server("* OK ready").client("a1 AUTHENTICATE XOAUTH2").server("+ %%%").client_closes();
  peer.start();
  EXPECT_EQ(sign_in_error(peer_account(peer, "tls", "oauth2"), "t"),
            "sign-in failed: Unable to parse authentication response");
  EXPECT_TRUE(peer.finish());
}

TEST_F(ConnectPeer, StartTlsRefused) {
  ScriptedPeer peer;
  peer.server("* OK ready").client("a1 STARTTLS").server("a1 NO TLS is not available here").client_closes();
  peer.start();
  EXPECT_EQ(sign_in_error(peer_account(peer, "starttls", "password"), "pw"),
            "could not reach localhost:" + std::to_string(peer.port()) + " (No Response: TLS is not available here)");
  EXPECT_TRUE(peer.finish());
}

TEST_F(ConnectPeer, StartTlsDropsWhatCameBeforeTheHandshake) {
  // A "tagged answer" sent in plain text right behind the STARTTLS answer must never be taken for
  // the answer to the LOGIN that follows over TLS.
  ScriptedPeer peer;
  peer.server("* OK ready")
      .client("a1 STARTTLS")
      .server_raw("a1 OK Begin TLS negotiation now\r\na1 NO injected before TLS\r\n")
      .starttls()
      .client("a1 LOGIN \"alice@example.com\" \"pw\"")
      .server("a1 OK Logged in");
  peer.start();
  EXPECT_EQ(sign_in_error(peer_account(peer, "starttls", "password"), "pw"), "(signed in)");
  EXPECT_TRUE(peer.finish());
}

TEST_F(ConnectPeer, GreetingIsNotExaminedAndAddressesGetNoServerName) {
  ScriptedPeer peer;
  peer.starttls().server("* BYE not really").client("a1 LOGIN \"alice@example.com\" \"pw\"").server("a1 OK Logged in");
  peer.start();
  EXPECT_EQ(sign_in_error(peer_account(peer, "tls", "password", "127.0.0.1"), "pw"), "(signed in)");
  EXPECT_TRUE(peer.finish());
  EXPECT_EQ(peer.tls_server_name(), "");
}

TEST_F(ConnectPeer, ConnectionLostDuringSignIn) {
  ScriptedPeer peer;
  peer.starttls().server("* OK ready").client("a1 LOGIN \"alice@example.com\" \"pw\"").hang_up();
  peer.start();
  EXPECT_EQ(sign_in_error(peer_account(peer, "tls", "password"), "pw"), "sign-in failed: Connection Lost");
  EXPECT_TRUE(peer.finish());
}

TEST_F(ConnectPeer, ClosedBeforeTheGreeting) {
  ScriptedPeer peer;
  peer.starttls().hang_up();
  peer.start();
  EXPECT_EQ(sign_in_error(peer_account(peer, "tls", "password"), "pw"),
            "could not reach localhost:" + std::to_string(peer.port()) + " (Connection Lost)");
  EXPECT_TRUE(peer.finish());
}

}  // namespace
}  // namespace qs
