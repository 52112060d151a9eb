// Every sentence the building, filing and sending of outgoing mail can say to the user.
// Code and tests cite these constants so the wording lives in one place.
#pragma once

#include <string>
#include <string_view>

namespace qs::content_texts {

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

}  // namespace qs::content_texts
