#include "remote/certificate.hpp"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "remote/texts.hpp"
#include "remote/tokens.hpp"
#include "store/file_key_cache.hpp"
#include "store/labels.hpp"
#include "util/app_error.hpp"

namespace qs {

namespace {

constexpr const char* kCommonName = "Quillstork remote host";  // 22 characters
constexpr const char* kDnsName = "DNS:qs-remote.local";        // a 15-character host name

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

std::string openssl_text() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

[[noreturn]] void generator_failed() { throw AppError(remote_texts::cannot_make_certificate(openssl_text())); }

X509Ptr parse_certificate(std::string_view der) {
  auto p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

PkeyPtr parse_key(std::string_view der) {
  auto p = reinterpret_cast<const unsigned char*>(der.data());
  return PkeyPtr(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

std::string to_der(X509* cert) {
  int n = i2d_X509(cert, nullptr);
  if (n <= 0) generator_failed();
  std::string out(static_cast<size_t>(n), '\0');
  auto p = reinterpret_cast<unsigned char*>(out.data());
  i2d_X509(cert, &p);
  return out;
}

std::string pkcs8_der(EVP_PKEY* key) {
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>> info(
      EVP_PKEY2PKCS8(key));
  if (!info) generator_failed();
  int n = i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr);
  if (n <= 0) generator_failed();
  std::string out(static_cast<size_t>(n), '\0');
  auto p = reinterpret_cast<unsigned char*>(out.data());
  i2d_PKCS8_PRIV_KEY_INFO(info.get(), &p);
  return out;
}

// The first 20 bytes of the SHA-256 of the uncompressed public point, top bit cleared: positive.
void set_serial(X509* cert, EVP_PKEY* key) {
  unsigned char point[65];
  size_t len = 0;
  if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &len) ||
      len != 65) {
    generator_failed();
  }
  auto digest = sha256(std::string_view(reinterpret_cast<const char*>(point), len));
  digest[0] &= 0x7F;
  std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>> bn(BN_bin2bn(digest.data(), 20, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert))) generator_failed();
}

void set_time(X509* cert, const char* text, bool not_before) {
  std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>> t(ASN1_TIME_new());
  // Picks UTCTime before 2050 and GeneralizedTime after, as RFC 5280 asks.
  if (!t || !ASN1_TIME_set_string_X509(t.get(), text)) generator_failed();
  int ok = not_before ? X509_set1_notBefore(cert, t.get()) : X509_set1_notAfter(cert, t.get());
  if (!ok) generator_failed();
}

ServerIdentity make_identity() {
  PkeyPtr key(EVP_EC_gen("P-256"));
  if (!key) generator_failed();
  X509Ptr cert(X509_new());
  if (!cert || !X509_set_version(cert.get(), X509_VERSION_3)) generator_failed();
  set_serial(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(kCommonName), -1, -1, 0) ||
      !X509_set_issuer_name(cert.get(), name)) {
    generator_failed();
  }
  set_time(cert.get(), "19750101000000Z", true);
  set_time(cert.get(), "40960101000000Z", false);
  if (!X509_set_pubkey(cert.get(), key.get())) generator_failed();
  std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>> san(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, kDnsName));
  if (!san || !X509_add_ext(cert.get(), san.get(), -1)) generator_failed();
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) generator_failed();
  ServerIdentity id;
  id.certificate = to_der(cert.get());
  id.private_key = pkcs8_der(key.get());
  id.fingerprint = certificate_fingerprint(id.certificate);
  return id;
}

std::optional<std::string> read_if_possible(const std::filesystem::path& p) {
  try {
    return read_file(p);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

}  // namespace

std::mutex& certificate_mutex() {
  static std::mutex m;
  return m;
}

std::string certificate_fingerprint(std::string_view der) {
  auto d = sha256(der);
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && i % 2 == 0) out += ' ';
    out += hex[d[i] >> 4];
    out += hex[d[i] & 15];
  }
  return out;
}

bool certificate_matches_key(std::string_view cert_der, std::string_view key_der) {
  X509Ptr cert = parse_certificate(cert_der);
  PkeyPtr key = parse_key(key_der);
  bool ok = cert && key && X509_check_private_key(cert.get(), key.get()) == 1;
  ERR_clear_error();
  return ok;
}

ServerIdentity load_or_create_certificate(const std::filesystem::path& data_dir) {
  std::lock_guard lock(certificate_mutex());
  const auto dir = data_dir / "remote";
  std::error_code ec;
  if (auto cert = read_if_possible(dir / "cert.der")) {
    std::optional<std::string> key;
    try {
      Bytes opened = read_sealed_file(data_dir, dir / "key.qsx");
      key.emplace(opened.begin(), opened.end());
    } catch (const AppError&) {
      // an unusable sealed key: an older plain key may still be there
    }
    if (key) {
      std::filesystem::remove(dir / "key.der", ec);  // never leave a plain key beside a sealed one
      if (certificate_matches_key(*cert, *key)) return {*cert, *key, certificate_fingerprint(*cert)};
    } else if (auto plain = read_if_possible(dir / "key.der")) {
      if (certificate_matches_key(*cert, *plain)) {
        write_sealed_file(data_dir, dir / "key.qsx", *plain);
        std::filesystem::remove(dir / "key.der", ec);
        return {*cert, *plain, certificate_fingerprint(*cert)};
      }
    }
  }
  // A pair that cannot serve would fail every start until the user asked for a new certificate.
  create_private_dirs(dir);
  ServerIdentity id = make_identity();
  write_sealed_file(data_dir, dir / "key.qsx", id.private_key);
  std::filesystem::remove(dir / "key.der", ec);
  write_file_atomic(dir / "cert.der", id.certificate);
  return id;
}

void delete_certificate_files(const std::filesystem::path& data_dir) {
  std::lock_guard lock(certificate_mutex());
  std::error_code ec;
  for (const char* name : {"cert.der", "key.qsx", "key.der"}) std::filesystem::remove(data_dir / "remote" / name, ec);
}

}  // namespace qs
