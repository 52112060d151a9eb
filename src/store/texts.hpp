// Every sentence the store's key handling can say: sealed files, the store key and its check, the
// keyring entries, the recovery key and its key file. Code and tests cite these constants.
// Other store modules keep theirs in db_texts.hpp.
#pragma once

#include <string>
#include <string_view>

namespace qs::texts {

// Sealed bytes.
inline constexpr std::string_view kNotSealedFile = "not a Quillstork encrypted file";
inline constexpr std::string_view kSealedFileDamaged =
    "This file is damaged or was not made by this Quillstork";

// Internal faults: conditions a sound system cannot reach.
inline constexpr const char* kFaultSealSize = "encryption cannot fail for messages this size";
inline constexpr const char* kFaultCrypto = "the cryptographic library refused a valid request";

// Loading the store key.
inline constexpr std::string_view kKeyMissing =
    "Quillstork cannot unlock the mail stored on this computer. Its key is missing from the system "
    "keyring.";
inline constexpr std::string_view kKeyMismatch =
    "Quillstork cannot unlock the mail stored on this computer. The key in the system keyring does "
    "not match it.";
// A kept key but no store check to prove it against, while encrypted mail is stored.
inline constexpr std::string_view kStoreCheckMissing =
    "Quillstork cannot unlock the mail stored on this computer. Its key check (store.json) is "
    "missing.";
inline constexpr std::string_view kStoreJsonDamaged = "store.json is damaged";
inline constexpr std::string_view kStoreKeyDamaged = "the saved store key is damaged";
inline constexpr std::string_view kKeyNotKept = "The system keyring did not keep Quillstork's store key";

// Keyring entries. `cause` is the keyring's own description.
inline std::string read_key_failed(std::string_view cause) {
  return "could not read Quillstork's key from the system keyring: " + std::string(cause);
}
inline std::string save_key_failed(std::string_view cause) {
  return "could not save Quillstork's key in the system keyring: " + std::string(cause);
}
inline std::string credential_store_failed(std::string_view cause) {
  return "credential store: " + std::string(cause);
}
inline std::string no_saved_password(std::string_view cause) {
  return "no saved password for this account (" + std::string(cause) + ")";
}

// The recovery key as typed.
inline constexpr std::string_view kRecoveryTypo =
    "That recovery key has a typo. Check each character against the one you saved.";
inline constexpr std::string_view kRecoveryLength =
    "A recovery key has 28 letters and numbers, in seven groups of four.";

// keys.json.
inline constexpr std::string_view kNoKeyFile =
    "This mail has no recovery key file (keys.json), so it cannot be unlocked.";
inline constexpr std::string_view kKeyFileDamaged = "The recovery key file (keys.json) is damaged.";

}  // namespace qs::texts
