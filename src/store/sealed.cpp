#include "store/sealed.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "store/texts.hpp"
#include "util/app_error.hpp"

namespace qs {

namespace {

// OpenSSL takes lengths as int; longer inputs go through in pieces of this size.
constexpr size_t kChunk = size_t{1} << 30;
// AES-GCM's own limit on one message: 2^39 - 256 bits.
constexpr std::uint64_t kGcmMaxBytes = (std::uint64_t{1} << 36) - 32;

const EVP_CIPHER* aes_256_gcm() {
  // Fetched once: an implicit fetch on every call costs a lookup in the provider tables.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (cipher == nullptr) internal_fault(store_texts::kFaultCrypto);
  return cipher;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

Ctx new_ctx(const SealKey& key, const std::uint8_t* nonce, bool encrypt) {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) internal_fault(store_texts::kFaultCrypto);
  if (EVP_CipherInit_ex2(ctx.get(), aes_256_gcm(), key.bytes().data(), nonce, encrypt ? 1 : 0, nullptr) != 1) {
    internal_fault(store_texts::kFaultCrypto);
  }
  return ctx;
}

// Feeds associated data, then transforms `len` bytes at `p` in place. False on a library refusal.
bool run_in_place(EVP_CIPHER_CTX* ctx, std::string_view label, std::uint8_t* p, size_t len) {
  int out = 0;
  if (!label.empty() && EVP_CipherUpdate(ctx, nullptr, &out, reinterpret_cast<const std::uint8_t*>(label.data()),
                                         static_cast<int>(label.size())) != 1) {
    return false;
  }
  for (size_t done = 0; done < len;) {
    size_t n = std::min(kChunk, len - done);
    if (EVP_CipherUpdate(ctx, p + done, &out, p + done, static_cast<int>(n)) != 1) return false;
    done += n;
  }
  return true;
}

}  // namespace

SealKey::~SealKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

namespace detail {

Bytes seal_bytes_with_nonce(const SealKey& key, std::string_view label, std::span<const std::uint8_t> plain,
                            const std::array<std::uint8_t, kSealedNonceSize>& nonce) {
  if (plain.size() > kGcmMaxBytes || label.size() > INT_MAX) internal_fault(store_texts::kFaultSealSize);
  Bytes out;
  out.reserve(plain.size() + kSealedOverhead);
  out.insert(out.end(), kSealedMagic.begin(), kSealedMagic.end());
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), plain.begin(), plain.end());

  Ctx ctx = new_ctx(key, nonce.data(), true);
  std::uint8_t tail_buf[16];
  int tail = 0;
  if (!run_in_place(ctx.get(), label, out.data() + 16, plain.size()) ||
      EVP_EncryptFinal_ex(ctx.get(), tail_buf, &tail) != 1 || tail != 0) {
    internal_fault(store_texts::kFaultSealSize);
  }
  std::uint8_t tag[kSealedTagSize];
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kSealedTagSize, tag) != 1) {
    internal_fault(store_texts::kFaultSealSize);
  }
  out.insert(out.end(), tag, tag + kSealedTagSize);
  return out;
}

}  // namespace detail

Bytes seal_bytes(const SealKey& key, std::string_view label, std::span<const std::uint8_t> plain) {
  return detail::seal_bytes_with_nonce(key, label, plain, random_array<kSealedNonceSize>());
}

Bytes seal_bytes(const SealKey& key, std::string_view label, std::string_view plain) {
  return seal_bytes(key, label, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
}

Bytes open_sealed(const SealKey& key, std::string_view label, Bytes sealed) {
  if (sealed.size() < kSealedOverhead || std::memcmp(sealed.data(), kSealedMagic.data(), kSealedMagic.size()) != 0) {
    throw AppError(std::string(store_texts::kNotSealedFile));
  }
  const size_t n = sealed.size() - kSealedOverhead;
  if (n > kGcmMaxBytes || label.size() > INT_MAX) {
    throw AppError(std::string(store_texts::kSealedFileDamaged));
  }
  Ctx ctx = new_ctx(key, sealed.data() + 4, false);
  std::uint8_t* tag = sealed.data() + 16 + n;
  std::uint8_t tail_buf[16];
  int tail = 0;
  bool ok = run_in_place(ctx.get(), label, sealed.data() + 16, n) &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kSealedTagSize, tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), tail_buf, &tail) == 1;
  if (!ok) {
    // Unauthenticated plaintext must not outlive the failure.
    OPENSSL_cleanse(sealed.data(), sealed.size());
    throw AppError(std::string(store_texts::kSealedFileDamaged));
  }
  std::memmove(sealed.data(), sealed.data() + 16, n);
  sealed.resize(n);
  return sealed;
}

}  // namespace qs
