// A throw-away certificate authority for tests, made fresh in every test process.
//
// TestCa::instance() generates (once per process) a CA and a few certificates in a private temp
// directory, and points SSL_CERT_FILE at a bundle holding only the CA, so our OpenSSL clients
// (system trust roots + SSL_CERT_FILE) trust the test servers and nothing else from the CA.
// The fixtures (Dovecot, SmtpServer, ScriptedPeer) call it themselves.
//
// Thread rules: call instance() first from the test's main thread, before any thread that reads
// the environment runs (setenv is not thread-safe). After that every accessor is read-only.
#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace qs::test {

namespace fs = std::filesystem;

// A certificate and its private key, both PEM files.
struct CertFiles {
  fs::path cert;
  fs::path key;
};

// The SHA-256 (lower-case hex) of a PEM certificate file's DER encoding, as a pin is written.
std::string certificate_sha256(const fs::path& pem);

class TestCa {
 public:
  static TestCa& instance();

  // The bundle SSL_CERT_FILE names (the CA certificate only).
  const fs::path& bundle() const { return bundle_; }
  const fs::path& ca_cert() const { return ca_cert_; }

  // "localhost", 127.0.0.1 and ::1, signed by the CA: what a correct server presents.
  const CertFiles& server() const { return server_; }
  // Self-signed "localhost" certificate that no bundle holds: an untrusted server.
  const CertFiles& untrusted() const { return untrusted_; }
  // Another self-signed "localhost" certificate: the untrusted server after a change.
  const CertFiles& untrusted_other() const { return untrusted_other_; }
  // Signed by the CA, but only for kWrongHost: fails the client's host-name check.
  const CertFiles& wrong_host() const { return wrong_host_; }
  static constexpr const char* kWrongHost = "wrong-host.invalid";

  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

 private:
  TestCa();

  TempDir dir_;
  fs::path bundle_;
  fs::path ca_cert_;
  CertFiles server_;
  CertFiles untrusted_;
  CertFiles untrusted_other_;
  CertFiles wrong_host_;
};

}  // namespace qs::test
