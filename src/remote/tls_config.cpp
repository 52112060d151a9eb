#include "remote/tls_config.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "util/app_error.hpp"

namespace qs {

namespace {

[[noreturn]] void refused() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  char buf[256] = "unknown TLS error";
  if (e) ERR_error_string_n(e, buf, sizeof buf);
  throw AppError(buf);
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> build_tls_context(const ServerIdentity& identity) {
  auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
  SSL_CTX* c = ctx->native_handle();
  if (!SSL_CTX_set_min_proto_version(c, TLS1_3_VERSION) || !SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION) ||
      !SSL_CTX_set_ciphersuites(c, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256") ||
      !SSL_CTX_set1_groups_list(c, "X25519:P-256:P-384")) {
    refused();
  }
  SSL_CTX_clear_options(c, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Stateful tickets: resumption looks the session up in this start's cache; no ticket key exists.
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
  SSL_CTX_set_num_tickets(c, 2);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_SERVER);
  SSL_CTX_sess_set_cache_size(c, 256);
  static const unsigned char sid_ctx[] = "quillstork-remote";
  SSL_CTX_set_session_id_context(c, sid_ctx, sizeof sid_ctx - 1);
  SSL_CTX_set_max_early_data(c, 0);
  SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);

  auto cp = reinterpret_cast<const unsigned char*>(identity.certificate.data());
  X509* cert = d2i_X509(nullptr, &cp, static_cast<long>(identity.certificate.size()));
  if (!cert) refused();
  int ok = SSL_CTX_use_certificate(c, cert);
  X509_free(cert);
  if (!ok) refused();
  auto kp = reinterpret_cast<const unsigned char*>(identity.private_key.data());
  EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &kp, static_cast<long>(identity.private_key.size()));
  if (!key) refused();
  ok = SSL_CTX_use_PrivateKey(c, key);
  EVP_PKEY_free(key);
  if (!ok || !SSL_CTX_check_private_key(c)) refused();
  return ctx;
}

}  // namespace qs
