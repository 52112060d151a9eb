// The test CA's certificates as a TLS client sees them: only the CA's server certificate for
// localhost passes; the self-signed and wrong-host ones fail the way a real client must fail.
#include <gtest/gtest.h>

#include "support/line_stream.hpp"
#include "support/scripted_peer.hpp"
#include "support/test_ca.hpp"

namespace qs::test {
namespace {

enum class Cert { Server, Untrusted, WrongHost };

struct Case {
  const char* name;
  Cert cert;
  const char* host;     // what the client connects "to"
  const char* failure;  // expected in the client's error; nullptr: handshake passes
  const char* sni;      // what the server saw
};

TEST(TestCa, ClientVerifiesOnlyTheRightCertificate) {
  TestCa& ca = TestCa::instance();
  ASSERT_STREQ(getenv("SSL_CERT_FILE"), ca.bundle().c_str());
  const Case cases[] = {
      {"server cert by name", Cert::Server, "localhost", nullptr, "localhost"},
      {"server cert by IP", Cert::Server, "127.0.0.1", nullptr, ""},
      {"self-signed", Cert::Untrusted, "localhost", "self-signed certificate", "localhost"},
      {"other host's cert", Cert::WrongHost, "localhost", "hostname mismatch", "localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CertFiles& files = c.cert == Cert::Server      ? ca.server()
                             : c.cert == Cert::Untrusted ? ca.untrusted()
                                                         : ca.wrong_host();
    ScriptedPeer peer(files);
    if (c.failure) {
      peer.tls_refused();
    } else {
      peer.starttls().server("* OK over TLS").client_closes();
    }
    peer.start();
    LineStream conn = LineStream::connect(peer.port());
    if (c.failure) {
      try {
        conn.start_tls_client(c.host);
        ADD_FAILURE() << "handshake passed";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(c.failure), std::string::npos) << e.what();
      }
      conn.close();
    } else {
      conn.start_tls_client(c.host);
      EXPECT_EQ(conn.read_line(), "* OK over TLS");
      conn.close();
    }
    EXPECT_TRUE(peer.finish());
    if (!c.failure) {
      EXPECT_EQ(peer.tls_server_name(), c.sni);
    }
  }
}

}  // namespace
}  // namespace qs::test
