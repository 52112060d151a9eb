#include "store/recovery_key.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <array>
#include <memory>

#include "store/labels.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/wipe.hpp"

namespace qs {

namespace {

// Value of an alphabet character, or -1.
int alphabet_value(char c) {
  auto pos = kRecoveryAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

}  // namespace

std::string recovery_check_chars(std::string_view core) {
  unsigned sum = 0;
  for (size_t i = 0; i < core.size(); ++i) {
    int v = alphabet_value(core[i]);
    if (v > 0) sum += static_cast<unsigned>(i + 1) * static_cast<unsigned>(v);
  }
  unsigned c = sum % 1021;
  return {kRecoveryAlphabet[c / 32], kRecoveryAlphabet[c % 32]};
}

std::string format_recovery_key(std::string_view core) {
  std::string all = std::string(core) + recovery_check_chars(core);
  std::string out;
  out.reserve(all.size() + all.size() / 4);
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0 && i % 4 == 0) out.push_back('-');
    out.push_back(all[i]);
  }
  return out;
}

std::string new_recovery_key() {
  auto bits = random_array<18>();
  WipeOnExit<std::array<std::uint8_t, 18>> wipe_bits(bits);
  std::string core;
  core.reserve(kRecoveryCoreLength);
  WipeOnExit<std::string> wipe_core(core);
  for (size_t i = 0; i < kRecoveryCoreLength; ++i) {
    // Bits 5i .. 5i+4 of the string, most significant first; they may straddle two bytes.
    size_t bit = 5 * i;
    unsigned pair = (unsigned{bits[bit / 8]} << 8) | bits[bit / 8 + 1];
    unsigned value = (pair >> (11 - bit % 8)) & 0x1F;
    core.push_back(kRecoveryAlphabet[value]);
  }
  return format_recovery_key(core);
}

std::string parse_recovery_key(std::string_view typed) {
  std::string out;
  size_t count = 0;
  for (char ch : typed) {
    auto c = static_cast<unsigned char>(ch);
    // Any byte of a non-ASCII character is above 127, so the first one ends the parse.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-') continue;
    if (c == 'I' || c == 'L') c = '1';
    if (c == 'O') c = '0';
    if (c > 127 || alphabet_value(static_cast<char>(c)) < 0) throw AppError(std::string(store_texts::kRecoveryTypo));
    // No limit on the input; only the count matters past 28.
    if (++count <= 28) out.push_back(static_cast<char>(c));
  }
  if (count != 28) throw AppError(std::string(store_texts::kRecoveryLength));
  std::string core = out.substr(0, kRecoveryCoreLength);
  if (out.substr(kRecoveryCoreLength) != recovery_check_chars(core)) {
    throw AppError(std::string(store_texts::kRecoveryTypo));
  }
  return core;
}

SealKey derive_wrapping_key(std::string_view core, std::span<const std::uint8_t> salt) {
  struct KdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
  };
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) internal_fault(store_texts::kFaultCrypto);
  std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(EVP_KDF_CTX_new(kdf.get()));
  if (!ctx) internal_fault(store_texts::kFaultCrypto);

  std::string digest = "SHA256";
  std::string ikm(core);
  WipeOnExit<std::string> wipe_ikm(ikm);
  std::string info(labels::kRecoveryKey);
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest.data(), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.data(), ikm.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<std::uint8_t*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()), OSSL_PARAM_construct_end()};
  std::array<std::uint8_t, 32> out{};
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) internal_fault(store_texts::kFaultCrypto);
  SealKey key(out);
  OPENSSL_cleanse(out.data(), out.size());
  return key;
}

}  // namespace qs
