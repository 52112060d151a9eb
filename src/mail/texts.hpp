// Every sentence the mail operations can say. Code and tests cite these constants. The scope
// refusal itself is the store's (db_texts::kNotAvailable), shared with the store's own checks.
#pragma once

#include <string>
#include <string_view>

namespace qs::mail_texts {

// More message ids than one change may take.
inline constexpr std::string_view kTooManyMessages = "That is too many messages to change at once";

// Reading one message.
inline constexpr std::string_view kMessageGone = "That message is no longer available";
inline constexpr std::string_view kMessageUnreadable = "This message could not be read";
inline constexpr std::string_view kAttachmentNotFound = "Attachment not found";

// A key outside the caller's writable set, or a value that is too long.
inline constexpr std::string_view kSettingNotChangeable = "That setting cannot be changed";

// A remote request body that does not read as its record.
inline std::string unexpected_request(std::string_view reader_message) {
  return "Unexpected request: " + std::string(reader_message);
}

}  // namespace qs::mail_texts
