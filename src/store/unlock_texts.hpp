// Every sentence of unlocking with the recovery key, the in-place encryption of an older plain
// database and starting again with a new store. Code and tests cite these constants.
#pragma once

#include <string>
#include <string_view>

namespace qs::unlock_texts {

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
// SQLite answered a query that must give a row with none.
inline constexpr std::string_view kNoRows = "Query returned no rows";

// Starting again.
inline constexpr std::string_view kAsideFolderPrefix = "Locked mail, set aside ";
inline std::string could_not_move_aside(std::string_view item) {
  return "could not move " + std::string(item) + " aside";
}

}  // namespace qs::unlock_texts
