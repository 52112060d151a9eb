// Every sentence the mail operations can say, building, filing and sending outgoing mail among them.
// Code and tests cite these constants. The scope refusal itself is the store's
// (db_texts::kNotAvailable), shared with the store's own checks.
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

// Preparing and discarding drafts.
inline constexpr std::string_view kNoMessageSelected = "No message selected";
inline constexpr std::string_view kNotADraft = "That message is not a draft";

// Building, filing and sending outgoing mail.
inline constexpr std::string_view kChooseAccount = "Choose an account to send from";
inline constexpr std::string_view kNoDraftsFolder = "This account has no Drafts folder";
inline constexpr std::string_view kNoRecipient = "Add at least one recipient";
inline constexpr std::string_view kPlainSmtpRefused = "Outgoing mail must use SSL/TLS or STARTTLS";
inline constexpr std::string_view kBadSender = "The account's email address is not valid";

inline std::string cannot_attach(std::string_view name) {
  return std::string(name) + ": can no longer be attached. Remove it and attach it again.";
}
inline std::string cannot_read_attachment(std::string_view name) {
  return "Could not read the attachment " + std::string(name);
}
inline std::string bad_recipient(std::string_view address) {
  return "\"" + std::string(address) + "\" is not a valid email address";
}
inline std::string server_refused(std::string_view cause) {
  return "The mail server refused the message: " + std::string(cause);
}
// The server took the message, filing the copy failed: the user must not send it again.
inline std::string sent_not_filed(std::string_view cause) {
  return "Your message was sent, but its copy could not be filed: " + std::string(cause);
}

}  // namespace qs::mail_texts
