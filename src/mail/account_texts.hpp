// Every sentence that saving an account can answer, besides the store's and the keyring's own
// texts. Code and tests cite these constants.
#pragma once

#include <string>
#include <string_view>

namespace qs::account_texts {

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

}  // namespace qs::account_texts
