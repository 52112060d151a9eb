// The recovery key: 26 characters of Crockford's base 32 carrying 130 random bits plus two check
// characters, shown in seven groups of four ("XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XXXX"); and the wrapping
// key derived from it, under which keys.json keeps the store key.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "store/sealed.hpp"

namespace qs {

// Digits and upper-case letters without I, L, O and U; a character's value is its position.
inline constexpr std::string_view kRecoveryAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr size_t kRecoveryCoreLength = 26;

// A new key from 130 random bits, formatted (34 characters).
std::string new_recovery_key();
// The 26 core characters, their check characters and "-" every four characters.
std::string format_recovery_key(std::string_view core);
// Two alphabet characters from the weighted sum of the core's values mod 1021; a single changed
// character always changes them. Characters outside the alphabet count 0.
std::string recovery_check_chars(std::string_view core);
// What the user typed → the 26 core characters. Case, blanks, line breaks and "-" do not matter;
// I and L read as 1, O as 0. Throws AppError with the typo or the length sentence.
std::string parse_recovery_key(std::string_view typed);
// HKDF-SHA256 (salt, the core as ASCII, the recovery-key label) → an AES-256-GCM key.
SealKey derive_wrapping_key(std::string_view core, std::span<const std::uint8_t> salt);

}  // namespace qs
