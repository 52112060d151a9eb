// The server certificate on disk: made once, kept with a sealed key, converted from an older plain
// key, replaced when unusable, and what the TLS configuration accepts.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <functional>
#include <regex>

#include "remote/certificate.hpp"
#include "remote/tls_config.hpp"
#include "remote/tokens.hpp"
#include "store/file_key_cache.hpp"
#include "store/keyring_env.hpp"
#include "store/store_key.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

class Certificate : public test::KeyringTest {
 protected:
  void SetUp() override {
    KeyringTest::SetUp();
    open_key_set(dir());
  }
  fs::path remote() const { return dir() / "remote"; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(remote())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Certificate, MadeOnceAndKept) {
  ServerIdentity a = load_or_create_certificate(dir());
  EXPECT_EQ(files(), (std::vector<std::string>{"cert.der", "key.qsx"}));
  EXPECT_EQ(a.fingerprint.size(), 79u);
  EXPECT_TRUE(std::regex_match(a.fingerprint, std::regex("([0-9A-F]{4} ){15}[0-9A-F]{4}")));
  EXPECT_EQ(a.certificate, read_file(remote() / "cert.der"));
  EXPECT_EQ(a.fingerprint, certificate_fingerprint(read_file(remote() / "cert.der")));
  auto sealed = read_file(remote() / "key.qsx");
  EXPECT_EQ(sealed.substr(0, 4), "QSX1");
  EXPECT_EQ(sealed.find(a.private_key), std::string::npos);

  ServerIdentity b = load_or_create_certificate(dir());
  EXPECT_EQ(b.fingerprint, a.fingerprint);
  EXPECT_EQ(read_file(remote() / "key.qsx"), sealed);
  EXPECT_NO_THROW(build_tls_context(b));
}

TEST_F(Certificate, Contents) {
  ServerIdentity id = load_or_create_certificate(dir());
  auto p = reinterpret_cast<const unsigned char*>(id.certificate.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(id.certificate.size()));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)), 0);
  char cn[64];
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  EXPECT_EQ(std::string(cn).size(), 22u);
  EXPECT_EQ(ASN1_STRING_type(X509_get0_notBefore(cert)), V_ASN1_UTCTIME);
  EXPECT_EQ(ASN1_STRING_type(X509_get0_notAfter(cert)), V_ASN1_GENERALIZEDTIME);
  ASN1_TIME* before = ASN1_TIME_new();
  ASN1_TIME_set_string(before, "750101000000Z");
  EXPECT_EQ(ASN1_TIME_compare(X509_get0_notBefore(cert), before), 0);
  ASN1_TIME_free(before);
  EXPECT_EQ(X509_get_ext_count(cert), 1);
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(sk_GENERAL_NAME_num(names), 1);
  EXPECT_EQ(sk_GENERAL_NAME_value(names, 0)->type, GEN_DNS);
  EXPECT_EQ(ASN1_STRING_length(sk_GENERAL_NAME_value(names, 0)->d.dNSName), 15);
  GENERAL_NAMES_free(names);
  // The serial is the first 20 bytes of the public point's digest, top bit cleared, as a number:
  // its encoding drops leading zero bytes, so one key in 128 has a shorter one.
  unsigned char point[65];
  size_t len = 0;
  EVP_PKEY_get_octet_string_param(X509_get0_pubkey(cert), "encoded-pub-key", point, sizeof point, &len);
  auto digest = sha256(std::string_view(reinterpret_cast<char*>(point), len));
  digest[0] &= 0x7F;
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
  BIGNUM* expected = BN_bin2bn(digest.data(), 20, nullptr);
  EXPECT_EQ(BN_cmp(serial, expected), 0);
  BN_free(serial);
  BN_free(expected);
  X509_free(cert);
}

TEST_F(Certificate, OlderPlainKeyIsSealed) {
  ServerIdentity a = load_or_create_certificate(dir());
  fs::remove(remote() / "key.qsx");
  write_file_plain(remote() / "key.der", a.private_key);
  ServerIdentity b = load_or_create_certificate(dir());
  EXPECT_EQ(b.fingerprint, a.fingerprint);
  EXPECT_EQ(files(), (std::vector<std::string>{"cert.der", "key.qsx"}));
  // A plain key beside a good sealed one is deleted too.
  write_file_plain(remote() / "key.der", a.private_key);
  EXPECT_EQ(load_or_create_certificate(dir()).fingerprint, a.fingerprint);
  EXPECT_EQ(files(), (std::vector<std::string>{"cert.der", "key.qsx"}));
}

TEST_F(Certificate, UnusablePairsAreReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& data_dir, const fs::path& remote)> damage;
  };
  const Case cases[] = {
      {"sealed key overwritten", [](const fs::path&, const fs::path& d) { write_file_plain(d / "key.qsx", "junk"); }},
      {"certificate deleted", [](const fs::path&, const fs::path& d) { fs::remove(d / "cert.der"); }},
      {"certificate overwritten", [](const fs::path&, const fs::path& d) { write_file_plain(d / "cert.der", "junk"); }},
      {"key of another pair",
       [](const fs::path& data_dir, const fs::path& d) {
         std::string old = read_file(d / "cert.der");
         fs::remove_all(d);
         load_or_create_certificate(data_dir);
         write_file_plain(d / "cert.der", old);
       }},
  };
  for (const Case& c : cases) {
    ServerIdentity before = load_or_create_certificate(dir());
    c.damage(dir(), remote());
    ServerIdentity after = load_or_create_certificate(dir());
    EXPECT_NE(after.fingerprint, before.fingerprint) << c.name;
    EXPECT_TRUE(certificate_matches_key(after.certificate, after.private_key)) << c.name;
    EXPECT_NO_THROW(build_tls_context(after)) << c.name;
    EXPECT_EQ(load_or_create_certificate(dir()).fingerprint, after.fingerprint) << c.name;
  }
}

TEST_F(Certificate, TlsContextRefusesMismatch) {
  ServerIdentity a = load_or_create_certificate(dir());
  fs::remove_all(remote());
  ServerIdentity b = load_or_create_certificate(dir());
  ServerIdentity mixed{a.certificate, b.private_key, a.fingerprint};
  EXPECT_THROW(build_tls_context(mixed), AppError);
  mixed.certificate = "junk";
  EXPECT_THROW(build_tls_context(mixed), AppError);
}

TEST_F(Certificate, NoFileKeyNoFiles) {
  const fs::path locked = dir() / "locked";
  fs::create_directories(locked);
  cache_key_failure(locked, "no key here");
  try {
    load_or_create_certificate(locked);
    FAIL() << "made a certificate without a key";
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.what()), "no key here");
  }
  EXPECT_FALSE(fs::exists(locked / "remote" / "cert.der"));
  EXPECT_FALSE(fs::exists(locked / "remote" / "key.qsx"));
}

}  // namespace
}  // namespace qs
