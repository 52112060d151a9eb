#include "store/store_key.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <nlohmann/json.hpp>

#include "platform/credentials.hpp"
#include "store/labels.hpp"
#include "store/texts.hpp"
#include "util/json_read.hpp"
#include "util/text.hpp"

namespace qs {

Meta read_store_meta(std::string_view bytes) {
  static const json::RecordReader<Meta> reader =
      json::RecordReader<Meta>("Meta").required("version", &Meta::version).required("check", &Meta::check);
  json::Value v = json::parse_document(bytes);
  if (!v.is_object()) json::throw_invalid_type(v, reader.expecting());
  return reader.read(v);
}

std::string format_store_meta(const Meta& meta) {
  return "{\n  \"version\": " + std::to_string(meta.version) + ",\n  \"check\": " + nlohmann::json(meta.check).dump() +
         "\n}";
}

std::string key_check_value(const StoreKey& key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(labels::kKeyCheck.data()), labels::kKeyCheck.size(), mac,
           &len) == nullptr ||
      len != 32) {
    internal_fault(store_texts::kFaultCrypto);
  }
  return to_hex(mac, 16);
}

std::optional<std::string> read_secret(std::string_view user) {
  try {
    return credential_store().read(std::string(user));
  } catch (const CredentialError& e) {
    throw AppError(store_texts::read_key_failed(e.what()), e.what());
  }
}

void save_credential(std::string_view user, const std::string& text) {
  try {
    credential_store().write(std::string(user), text);
  } catch (const CredentialError& e) {
    throw AppError(store_texts::save_key_failed(e.what()), e.what());
  }
}

void delete_key_credential(std::string_view user) {
  try {
    credential_store().remove(std::string(user));
  } catch (const CredentialError&) {
    // Forgetting a key that cannot be reached changes nothing for the caller.
  }
}

std::optional<StoreKey> read_store_key() {
  std::optional<std::string> text = read_secret(kStoreKeyUser);
  if (!text) return std::nullopt;
  std::optional<std::string> raw = base64_decode(trim_unicode(*text));
  OPENSSL_cleanse(text->data(), text->size());
  if (!raw || raw->size() != 32) {
    if (raw) OPENSSL_cleanse(raw->data(), raw->size());
    throw AppError(std::string(store_texts::kStoreKeyDamaged));
  }
  StoreKey key;
  std::copy(raw->begin(), raw->end(), key.begin());
  OPENSSL_cleanse(raw->data(), raw->size());
  return key;
}

void save_store_key(const StoreKey& key) {
  std::string text = base64_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  save_credential(kStoreKeyUser, text);
  OPENSSL_cleanse(text.data(), text.size());
}

AppError credential_store_error(const std::exception& keyring_failure) {
  return AppError(store_texts::credential_store_failed(keyring_failure.what()), keyring_failure.what());
}

AppError no_saved_password_error(const std::exception& keyring_failure) {
  return AppError(store_texts::no_saved_password(keyring_failure.what()), keyring_failure.what());
}

}  // namespace qs
