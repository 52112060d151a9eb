// Every sentence the mail operations can say, building, filing and sending outgoing mail among them.
// Code and tests cite these constants. The scope refusal itself is the store's
// (store_texts::kNotAvailable), shared with the store's own checks.
#pragma once

#include <string>
#include <string_view>

namespace qs::mail_texts {

// More message ids than one change may take.
inline constexpr std::string_view kTooManyMessages = "That is too many messages to change at once";

// Flags, moves and moves by role.
inline std::string unknown_flag(std::string_view flag) { return "unknown flag " + std::string(flag); }
inline constexpr std::string_view kFolderGone = "That folder no longer exists";
inline constexpr std::string_view kUnknownRole = "Unknown folder";
inline constexpr std::string_view kUnknownFolderRole = "unknown folder role";
inline std::string no_role_folder(std::string_view role) {
  return "This account has no " + std::string(role) + " folder";
}

// Creating, renaming and deleting folders (the local-folder checks are the store's, store_texts).
inline constexpr std::string_view kFolderNameTaken = "A folder with that name already exists";
inline constexpr std::string_view kFolderNotCreated = "Folder was not created";
inline constexpr std::string_view kAccountNotFound = "Account not found";
inline constexpr std::string_view kFolderNotFound = "Folder not found";
inline constexpr std::string_view kBuiltInRename = "Built-in folders cannot be renamed";
inline constexpr std::string_view kBuiltInDelete = "Built-in folders cannot be deleted";
inline std::string folder_name_cannot_contain(std::string_view delim) {
  return "Folder names cannot contain \"" + std::string(delim) + "\"";
}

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

inline constexpr std::string_view kEnterValidEmail = "Enter a valid email address";
inline constexpr std::string_view kExampleServer = "imap.example.com";
inline constexpr std::string_view kServerNames = "Enter the server names without spaces, like imap.example.com";
inline constexpr std::string_view kEnterPorts = "Enter the port numbers for both servers";
inline constexpr std::string_view kIncomingSecurity = "Incoming mail must use SSL/TLS or STARTTLS";
inline constexpr std::string_view kOutgoingSecurity = "Outgoing mail must use SSL/TLS or STARTTLS";
inline constexpr std::string_view kPickColour = "Pick a colour for the account";
inline constexpr std::string_view kNoLineBreaks = "Names and addresses cannot contain line breaks";
inline constexpr std::string_view kEnterPassword = "Enter the password for this account";
inline constexpr std::string_view kAccountNotSaved = "Account was not saved";

inline std::string incoming_failed(std::string_view cause) { return "Incoming mail (IMAP): " + std::string(cause); }
inline std::string outgoing_failed(std::string_view cause) { return "Outgoing mail (SMTP): " + std::string(cause); }
// Inside outgoing_failed: the connection or sign-in failed, or NOOP got no positive reply.
inline std::string smtp_failure(std::string_view host, std::uint16_t port, std::string_view cause) {
  return std::string(host) + ":" + std::to_string(port) + " (" + std::string(cause) + ")";
}
inline std::string smtp_unreachable(std::string_view host, std::uint16_t port) {
  return "could not reach " + std::string(host) + ":" + std::to_string(port);
}
inline std::string could_not_save_password(std::string_view cause) {
  return "could not save the password: " + std::string(cause);
}

}  // namespace qs::mail_texts
