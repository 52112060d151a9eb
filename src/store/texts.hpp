// Every sentence the store can say: sealed files, keys and the keyring, the recovery key, the
// database (connection, schema, accounts, folders, settings, scope), stored messages and
// unlocking. Code and tests cite these constants so the wording lives in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qs::store_texts {

// Sealed bytes.
inline constexpr std::string_view kNotSealedFile = "not a Quillstork encrypted file";
inline constexpr std::string_view kSealedFileDamaged = "This file is damaged or was not made by this Quillstork";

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
inline std::string credential_store_failed(std::string_view cause) { return "credential store: " + std::string(cause); }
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

// The key opened the file but cannot read it: another store's key, or a damaged file.
inline constexpr std::string_view kCannotReadDatabase = "Quillstork cannot read its database with the key it has.";

// An account or folder outside the caller's scope (also a missing folder seen through a session).
inline constexpr std::string_view kNotAvailable = "That is not available";

// The keyring's description of an entry that does not exist.
inline constexpr std::string_view kNoMatchingEntry = "No matching entry found in secure storage";

// Creating a folder kept on this computer.
inline constexpr std::string_view kFolderNameEmpty = "Give the folder a name";
inline constexpr std::string_view kFolderNameSlash = "Folder names cannot contain \"/\"";
inline constexpr std::string_view kLocalFolderParent =
    "Folders on this computer can only be made inside other folders on this computer";
inline std::string folder_exists(std::string_view name) {
  return "There is already a folder called " + std::string(name) + " there";
}

// Row reading: a column whose stored value does not fit the record's field.
inline std::string invalid_column_type(std::string_view type, int index, std::string_view name) {
  return "Invalid column type " + std::string(type) + " at index: " + std::to_string(index) +
         ", name: " + std::string(name);
}
inline std::string integer_out_of_range(std::int64_t value, int index) {
  return "Integer " + std::to_string(value) + " out of range at index " + std::to_string(index);
}

// The attachment indexer's diagnostic lines (util/log.hpp): what it could not do and goes on without.
inline constexpr std::string_view kIndexerNoDatabase = "attachment indexer stopped: cannot open the database: ";
inline constexpr std::string_view kUncommittedNotChecked =
    "start left the message files of unfinished writes in place, the store being busy: ";
inline constexpr std::string_view kIndexerNoBatch = "attachment indexer cannot read the messages to index: ";
inline std::string indexer_skipped(std::int64_t message_id, std::string_view why) {
  return "attachment indexer left out the attachments of message " + std::to_string(message_id) + ": " +
         std::string(why);
}
inline std::string indexer_not_marked(std::int64_t message_id, std::string_view why) {
  return "attachment indexer cannot mark message " + std::to_string(message_id) + " as indexed: " + std::string(why);
}
inline std::string index_not_merged(std::string_view why) {
  return "attachment indexer cannot merge the full-text index: " + std::string(why);
}
// A reader could not be had for a reason that is not the message's; the messages wait.
inline std::string indexer_waits_for_reader(std::string_view why) {
  return "attachment indexer waits: " + std::string(why);
}

// The diagnostic lines of the thread that reads marked messages again (store/heal_marks.hpp).
inline std::string heal_left_for_next_start(std::string_view why) {
  return "marked messages are left to be read again at the next start: " + std::string(why);
}
inline std::string heal_failed(std::int64_t message_id, std::string_view why) {
  return "marked message " + std::to_string(message_id) + " not read again: " + std::string(why);
}

// Neither the sealed file nor an older plain file of the message can be read.
inline constexpr std::string_view kMessageMissing = "That message is missing from this computer";

// The subject under which bytes the MIME parser refuses are stored.
inline constexpr std::string_view kUnreadableSubject = "(unreadable message)";

// Encryption status texts of the store-encrypt thread ("on" itself comes from set_encryption_on).
inline std::string encrypting_percent(std::size_t percent) { return "encrypting " + std::to_string(percent) + "%"; }
inline std::string files_not_encrypted(std::size_t failures) {
  return "on (" + std::to_string(failures) + " files could not be encrypted; they are tried again next time)";
}

// Statement runners: the database wrapper's own wording.
inline std::string wrong_parameter_count(std::size_t got, std::size_t needed) {
  return "Wrong number of parameters passed to query. Got " + std::to_string(got) + ", needed " +
         std::to_string(needed);
}
inline constexpr std::string_view kNoRows = "Query returned no rows";

// A well-formed recovery key that does not open this store's keys.json or fails its store check.
inline constexpr std::string_view kNotThisMail =
    "That is a recovery key, but not the one for this mail. Was a newer one made?";

// Unlocking and starting again exist for a locked store only: once the program runs on its mail,
// its files are open and must not be moved or re-keyed under it.
inline constexpr std::string_view kAlreadyOpen =
    "Quillstork is already open; this is only possible while its mail is locked.";

// While the database is being encrypted in place its files must stay where the job expects them:
// unlocking and starting again wait until it has finished.
inline constexpr std::string_view kEncryptingNow =
    "Quillstork is encrypting its mail. Wait until it has finished, then try again.";

// The unlock window's states.
inline constexpr std::string_view kStateUnlock = "unlock";
inline constexpr std::string_view kStateEncrypting = "encrypting";
inline std::string state_failed(std::string_view error) { return "failed: " + std::string(error); }

// The in-place encryption.
inline constexpr std::string_view kCopyNotEncrypted = "the database copy was not encrypted";
inline std::string copy_check_failed(std::string_view answer) {
  return "the encrypted copy failed its check: " + std::string(answer);
}
// `before` and `after` are the row-count lists as written by format_counts ("[3, 41, -1]").
inline std::string copy_mismatch(std::string_view before, std::string_view after) {
  return "the encrypted copy does not match the original (" + std::string(before) + " rows, " + std::string(after) +
         " after)";
}
inline std::string encryption_failed(std::string_view error) {
  return "the database could not be encrypted (" + std::string(error) +
         "). Quillstork tries again when it next starts.";
}
inline std::string encryption_failed_status(std::string_view error) { return "off: " + encryption_failed(error); }
// quillstork.db is missing after a failed swap and its plain file could not get its name back.
inline std::string database_left_aside(std::string_view error) {
  return "the database could not be moved back from quillstork.db.plain (" + std::string(error) + ")";
}

// Starting again.
inline constexpr std::string_view kAsideFolderPrefix = "Locked mail, set aside ";
inline std::string could_not_move_aside(std::string_view item) {
  return "could not move " + std::string(item) + " aside";
}

}  // namespace qs::store_texts
