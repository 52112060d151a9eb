// The store key: 32 random bytes kept only in the system keyring (entry "store-key", standard base64)
// and proven against the store check in store.json. open_key_set loads or creates the key set of a
// data directory and leaves its outcome in the file-key cache, from which everything else takes it.
// Also the keyring entries "store-key" and "recovery-key" and the errors of the credential store.
// Any thread. Loads run one at a time under key_file_mutex() (key_file.hpp); keyring calls block.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/app_error.hpp"

namespace qs {

using StoreKey = std::array<std::uint8_t, 32>;

inline constexpr std::string_view kStoreMetaFileName = "store.json";
inline constexpr std::string_view kStoreKeyUser = "store-key";
inline constexpr std::string_view kRecoveryKeyUser = "recovery-key";

// store.json: {"version": 1, "check": the key check value of the store key that owns the directory}.
struct Meta {
  std::uint32_t version = 1;
  std::string check;
};

// The strict reader: one JSON object and nothing else, both members, none twice, unknown ones
// skipped, version a u32, check a string. Throws JsonError; callers say "store.json is damaged".
Meta read_store_meta(std::string_view bytes);
// The exact text written: two-space indent, members in order, no final line feed.
std::string format_store_meta(const Meta& meta);

// HMAC-SHA256 of the key-check label under the store key, first 16 bytes as lower-case hex.
std::string key_check_value(const StoreKey& key);

// The "store-key" entry: nullopt when there is none. Surrounding white space is ignored. Throws
// "the saved store key is damaged" (not base64, not 32 bytes) or the keyring sentence.
std::optional<StoreKey> read_store_key();
// Replaces the "store-key" entry. Throws "could not save Quillstork's key in the system keyring: {}".
void save_store_key(const StoreKey& key);

// One of the program's key entries ("store-key", "recovery-key"). read_secret throws "could not read
// Quillstork's key from the system keyring: {}"; save_credential "could not save ...: {}".
std::optional<std::string> read_secret(std::string_view user);
void save_credential(std::string_view user, const std::string& text);
// Removes an entry; every failure, a missing entry included, is dropped.
void delete_key_credential(std::string_view user);

// "credential store: {}" and "no saved password for this account ({})" over the keyring's own text.
AppError credential_store_error(const std::exception& keyring_failure);
AppError no_saved_password_error(const std::exception& keyring_failure);

// True when "quillstork.db" or the folder "mail" exists in the directory (unreadable status counts
// as absent): there is something a new start would set aside.
bool has_stored_mail(const std::filesystem::path& data_dir);
// True when mail sealed by a store key is there: an encrypted "quillstork.db" (a plain one of an
// older store does not count) or a sealed message file under "mail". When this cannot be ruled out
// (a status or listing error) it answers true, so a key is never thrown away on a guess.
bool holds_encrypted_mail(const std::filesystem::path& data_dir);

// True when `key` reads the mail here: it opens the encrypted "quillstork.db", or, without one, the
// first sealed message file found. The proof asked of a key before a lost store.json is written again.
bool store_key_opens_mail(const std::filesystem::path& data_dir, const StoreKey& key);

// Loads the key set of the directory, or starts a new store there when it holds no encrypted mail
// (new store key unless the keyring has one, new store.json, new keys.json and "recovery-key"
// whenever keys.json is missing). A lost store.json is written again when the kept key reads the
// mail (store_key_opens_mail). When keys.json does not open with the keyring's "recovery-key" (a
// crash between the two writes), it is made again for that key, the one the user is shown. Records the outcome in the
// file-key cache; on failure also sets the encryption status to "off: " + the sentence, and throws AppError with that
// sentence. Takes key_file_mutex() for the whole load.
void open_key_set(const std::filesystem::path& data_dir);

}  // namespace qs
