// Every sentence the database layer (connection, schema, accounts, folders, settings, scope) can
// say. Code and tests cite these constants so the wording lives in one place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qs::db_texts {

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
inline constexpr std::string_view kIndexerNoBatch = "attachment indexer cannot read the messages to index: ";
inline std::string indexer_skipped(std::int64_t message_id, std::string_view why) {
  return "attachment indexer left out the attachments of message " + std::to_string(message_id) + ": " +
         std::string(why);
}
inline std::string indexer_not_marked(std::int64_t message_id, std::string_view why) {
  return "attachment indexer cannot mark message " + std::to_string(message_id) + " as indexed: " +
         std::string(why);
}

}  // namespace qs::db_texts
