#include "support/test_ca.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace qs::test {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

[[noreturn]] void fail(const std::string& what) {
  char buf[256] = "";
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("test CA: " + what + ": " + buf);
}

Key new_key() {
  // P-256 keys take a millisecond; RSA would make every test process pay for four of them.
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

struct Signer {
  X509* cert;  // null: self-signed
  EVP_PKEY* key;
};

Cert make_cert(EVP_PKEY* key, const std::string& cn, bool is_ca, const std::string& alt_names, Signer signer) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Quillstork tests"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* issuer = signer.cert ? signer.cert : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  add_ext(cert.get(), issuer, NID_subject_key_identifier, "hash");
  add_ext(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    add_ext(cert.get(), issuer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), issuer, NID_subject_alt_name, alt_names);
  }
  if (!X509_sign(cert.get(), signer.key ? signer.key : key, EVP_sha256())) fail("signing " + cn);
  return cert;
}

void write_pem(const fs::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("test CA: cannot write " + path.string());
  bool ok = cert ? PEM_write_X509(f, cert) : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  if (!ok) fail("writing " + path.string());
  // Servers that drop privileges before reading their key still have to read these.
  chmod(path.c_str(), 0644);
}

CertFiles write_pair(const fs::path& dir, const std::string& stem, X509* cert, EVP_PKEY* key) {
  CertFiles files{dir / (stem + ".crt"), dir / (stem + ".key")};
  write_pem(files.cert, cert, nullptr);
  write_pem(files.key, nullptr, key);
  return files;
}

}  // namespace

std::string certificate_sha256(const fs::path& pem) {
  FILE* f = fopen(pem.c_str(), "r");
  if (!f) throw std::runtime_error("test CA: cannot read " + pem.string());
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  if (!cert) fail("reading " + pem.string());
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(cert, EVP_sha256(), md, &len);
  X509_free(cert);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

TestCa& TestCa::instance() {
  static TestCa ca;
  return ca;
}

TestCa::TestCa() {
  chmod(dir_.path().c_str(), 0755);
  const fs::path& dir = dir_.path();

  Key ca_key = new_key();
  Cert ca = make_cert(ca_key.get(), "Quillstork Test CA", true, "", {nullptr, nullptr});
  ca_cert_ = dir / "ca.crt";
  write_pem(ca_cert_, ca.get(), nullptr);
  bundle_ = dir / "bundle.pem";
  write_pem(bundle_, ca.get(), nullptr);

  const std::string local_names = "DNS:localhost,IP:127.0.0.1,IP:::1";
  Key server_key = new_key();
  Cert server = make_cert(server_key.get(), "localhost", false, local_names, {ca.get(), ca_key.get()});
  server_ = write_pair(dir, "server", server.get(), server_key.get());

  Key self_key = new_key();
  Cert self = make_cert(self_key.get(), "localhost", false, local_names, {nullptr, nullptr});
  untrusted_ = write_pair(dir, "untrusted", self.get(), self_key.get());
  Key other_key = new_key();
  Cert other = make_cert(other_key.get(), "localhost", false, local_names, {nullptr, nullptr});
  untrusted_other_ = write_pair(dir, "untrusted-other", other.get(), other_key.get());

  Key wrong_key = new_key();
  Cert wrong =
      make_cert(wrong_key.get(), kWrongHost, false, std::string("DNS:") + kWrongHost, {ca.get(), ca_key.get()});
  wrong_host_ = write_pair(dir, "wrong-host", wrong.get(), wrong_key.get());

  setenv("SSL_CERT_FILE", bundle_.c_str(), 1);
}

}  // namespace qs::test
