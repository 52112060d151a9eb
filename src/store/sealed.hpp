// Sealed bytes, the one container of every sealed file of the store (message files, staged files, the
// remote server's private key, the store key in keys.json):
//   "QSX1" | 12-byte random nonce | AES-256-GCM ciphertext | 16-byte tag
// with a caller's label as associated data (not stored), so a sealed file cannot be moved to another
// role or another message. The random source (util/random.hpp) comes with it.
// Pure functions with no shared state; any thread, any number at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/random.hpp"

namespace qs {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::string_view kSealedMagic = "QSX1";
inline constexpr size_t kSealedNonceSize = 12;
inline constexpr size_t kSealedTagSize = 16;
inline constexpr size_t kSealedOverhead = 4 + kSealedNonceSize + kSealedTagSize;  // 32

// A 32-byte AES-256-GCM key; wiped when destroyed.
class SealKey {
 public:
  explicit SealKey(const std::array<std::uint8_t, 32>& bytes) : bytes_(bytes) {}
  SealKey(const SealKey&) = default;
  SealKey& operator=(const SealKey&) = default;
  ~SealKey();
  const std::array<std::uint8_t, 32>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 32> bytes_;
};

// Seals `plain` under `key` and `label` with a fresh nonce: plain.size() + 32 bytes, made with one
// allocation and encrypted in place.
Bytes seal_bytes(const SealKey& key, std::string_view label, std::span<const std::uint8_t> plain);
Bytes seal_bytes(const SealKey& key, std::string_view label, std::string_view plain);

// Opens sealed bytes in place and returns the same buffer cut to the plaintext. Throws AppError
// "not a Quillstork encrypted file" (too short, no magic) or "This file is damaged or was not made
// by this Quillstork" (tag check: damage, another key or another label).
Bytes open_sealed(const SealKey& key, std::string_view label, Bytes sealed);

namespace detail {
// Sealing with a caller's nonce, for known-answer tests of the format only. Production code always
// seals through seal_bytes: a repeated nonce under one key breaks AES-GCM.
Bytes seal_bytes_with_nonce(const SealKey& key, std::string_view label, std::span<const std::uint8_t> plain,
                            const std::array<std::uint8_t, kSealedNonceSize>& nonce);
}  // namespace detail

}  // namespace qs
