// Every sentence the message store can say: message files, storing, deleting and the list queries.
// Code and tests cite these constants.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qs::message_texts {

// Neither the sealed file nor an older plain file of the message can be read.
inline constexpr std::string_view kMessageMissing = "That message is missing from this computer";

// The subject under which bytes the MIME parser refuses are stored.
inline constexpr std::string_view kUnreadableSubject = "(unreadable message)";

// Encryption status texts of the store-encrypt thread ("on" itself comes from set_encryption_on).
inline std::string encrypting_percent(std::size_t percent) {
  return "encrypting " + std::to_string(percent) + "%";
}
inline std::string files_not_encrypted(std::size_t failures) {
  return "on (" + std::to_string(failures) + " files could not be encrypted; they are tried again next time)";
}

// Statement runners: the database wrapper's own wording.
inline std::string wrong_parameter_count(std::size_t got, std::size_t needed) {
  return "Wrong number of parameters passed to query. Got " + std::to_string(got) + ", needed " +
         std::to_string(needed);
}
inline constexpr std::string_view kNoRows = "Query returned no rows";

}  // namespace qs::message_texts
