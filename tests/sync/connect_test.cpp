#include <gtest/gtest.h>

#include <algorithm>

#include "support/dovecot.hpp"
#include "support/line_stream.hpp"
#include "support/test_ca.hpp"
#include "sync/connect.hpp"
#include "sync_fixture.hpp"

namespace qs {
namespace {

using test::Dovecot;
using test::sign_in_error;
using test::TestCa;

Account account_for(const Dovecot& d, const std::string& security, const std::string& host = "localhost") {
  Account a;
  a.id = 1;
  a.username = "alice";
  a.auth_type = "password";
  a.imap_host = host;
  a.imap_security = security;
  a.imap_port = static_cast<std::uint16_t>(security == "starttls" ? d.plain_port() : d.tls_port());
  return a;
}

class ConnectImap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestCa::instance(); }
};

TEST_F(ConnectImap, SignsInOverEitherKindOfTls) {
  Dovecot imap({.users = {{"alice", "p\"w\\d"}}});
  struct Case {
    const char* name;
    std::string security;
    std::string host;
    std::string auth_type;
  } cases[] = {
      {"implicit_tls", "tls", "localhost", "password"},
      {"empty_security_is_implicit", "", "127.0.0.1", "password"},
      {"capital_starttls_is_implicit", "STARTTLS", "localhost", "password"},
      {"starttls", "starttls", "localhost", "password"},
      {"ipv4_address_checked_as_address", "starttls", "127.0.0.1", "password"},
      {"oauth2_in_capitals_is_login", "tls", "localhost", "OAuth2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account a = account_for(imap, c.security, c.host);
    a.auth_type = c.auth_type;
    ImapSession s = connect_imap(a, "p\"w\\d");
    EXPECT_TRUE(s.client.stream().is_tls());
    EXPECT_FALSE(s.idle || s.move || s.uidplus);  // until the capability check runs
    check_capabilities(s);
    EXPECT_TRUE(s.idle);
    EXPECT_TRUE(s.move);
    EXPECT_TRUE(s.uidplus);
    s.client.logout();
  }
  int signed_in = 0;
  for (const auto& conn : imap.connections()) {
    if (!conn.signed_in) continue;
    ++signed_in;
    EXPECT_TRUE(conn.tls);
  }
  EXPECT_EQ(signed_in, 6);
}

TEST_F(ConnectImap, StartTlsRestartsTheTagCounter) {
  Dovecot imap({.users = {{"alice", "secret"}}});
  ImapSession s = connect_imap(account_for(imap, "starttls"), "secret");
  check_capabilities(s);
  s.client.logout();
  // a1 before the upgrade, a1 (LOGIN, not readable in the log) after it, so CAPABILITY is a2.
  auto lines = imap.client_lines("alice");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "a1 STARTTLS");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "a2 CAPABILITY"), lines.end()) << ::testing::PrintToString(lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "a3 LOGOUT"), lines.end());
}

TEST_F(ConnectImap, SignInFailures) {
  Dovecot imap({.users = {{"alice", "secret"}}});
  struct Case {
    const char* name;
    std::string password;
    std::string error;
  } cases[] = {
      {"wrong_password", "nope", "sign-in failed: No Response: Authentication failed."},
      {"password_with_cr", "sec\rret", "sign-in failed: Invalid character in input: '\\r'"},
      {"password_with_lf", "sec\nret", "sign-in failed: Invalid character in input: '\\n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sign_in_error(account_for(imap, "tls"), c.password), c.error);
  }
  // Only the wrong password reached the server.
  int attempts = 0;
  for (const auto& conn : imap.connections()) attempts += conn.user == "alice" ? 1 : 0;
  EXPECT_EQ(attempts, 1);
}

TEST_F(ConnectImap, CertificateChecks) {
  const TestCa& ca = TestCa::instance();
  const std::string untrusted_pin = test::certificate_sha256(ca.untrusted().cert);
  const std::string rejected = "certificate verify failed: certificate rejected";
  struct Case {
    const char* name;
    test::CertFiles cert;
    bool accept_invalid;
    std::string pin;
    std::string error;  // "{port}" stands for the port; empty: signs in
  } cases[] = {
      {"untrusted", ca.untrusted(), false, "",
       "could not reach localhost:{port} (certificate verify failed: self-signed certificate)"},
      // Accepting invalid certificates means the one pinned when the account was saved.
      {"untrusted_accepted_without_pin", ca.untrusted(), true, "",
       "could not reach localhost:{port} (certificate verify failed: self-signed certificate)"},
      {"untrusted_pinned", ca.untrusted(), true, untrusted_pin, ""},
      {"pin_ignored_without_the_box", ca.untrusted(), false, untrusted_pin,
       "could not reach localhost:{port} (certificate verify failed: self-signed certificate)"},
      {"another_self_signed", ca.untrusted_other(), true, untrusted_pin,
       "could not reach localhost:{port} (" + rejected + ")"},
      {"trusted_but_not_the_pinned_one", ca.server(), true, untrusted_pin,
       "could not reach localhost:{port} (" + rejected + ")"},
      {"wrong_host", ca.wrong_host(), false, "",
       "could not reach localhost:{port} (certificate verify failed: hostname mismatch)"},
      {"wrong_host_pinned", ca.wrong_host(), true, test::certificate_sha256(ca.wrong_host().cert), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dovecot imap({.users = {{"alice", "secret"}}, .mailboxes = {}, .cert = c.cert});
    for (std::string security : {"tls", "starttls"}) {
      SCOPED_TRACE(security);
      Account a = account_for(imap, security);
      a.accept_invalid_certs = c.accept_invalid;
      a.imap_cert_sha256 = c.pin;
      std::string want = c.error;
      if (auto at = want.find("{port}"); at != std::string::npos) want.replace(at, 6, std::to_string(a.imap_port));
      EXPECT_EQ(sign_in_error(a, "secret"), want.empty() ? "(signed in)" : want);
    }
  }
}

TEST_F(ConnectImap, AnyCertificateShowsWhichOneTheServerHas) {
  Dovecot imap({.users = {{"alice", "secret"}}, .mailboxes = {}, .cert = TestCa::instance().untrusted()});
  for (std::string security : {"tls", "starttls"}) {
    SCOPED_TRACE(security);
    ImapSession s = connect_imap(account_for(imap, security), "secret", net::CertificateTrust::any());
    EXPECT_EQ(s.client.stream().peer_certificate_sha256(),
              test::certificate_sha256(TestCa::instance().untrusted().cert));
  }
}

TEST_F(ConnectImap, CapabilitiesFollowWhatTheServerLists) {
  Dovecot imap({.users = {{"alice", "secret"}}, .without_capabilities = {"MOVE", "IDLE"}});
  ImapSession s = connect_imap(account_for(imap, "tls"), "secret");
  check_capabilities(s);
  EXPECT_FALSE(s.idle);
  EXPECT_FALSE(s.move);
  EXPECT_TRUE(s.uidplus);
}

TEST_F(ConnectImap, UnreachableServer) {
  Account a;
  a.imap_host = "127.0.0.1";
  a.imap_port = static_cast<std::uint16_t>(test::free_loopback_port());
  a.imap_security = "tls";
  EXPECT_EQ(sign_in_error(a, "x"),
            "could not reach 127.0.0.1:" + std::to_string(a.imap_port) + " (Connection refused (os error 111))");
}

}  // namespace
}  // namespace qs
