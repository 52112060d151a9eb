// Every text the IMAP client can put into an error. Tests and code cite these constants.
#pragma once

namespace qs::imap::texts {

inline constexpr const char* kNoResponse = "No Response: ";
inline constexpr const char* kBadResponse = "Bad Response: ";
inline constexpr const char* kNoExplanation = "no explanation given";
inline constexpr const char* kConnectionLost = "Connection Lost";
inline constexpr const char* kInvalidCharacter = "Invalid character in input: ";
inline constexpr const char* kAppendRefused = "Could not append mail to mailbox";
inline constexpr const char* kUnparsableStatus = "Unable to parse status response";
inline constexpr const char* kUnexpectedResponse = "Encountered unexpected parse response";
inline constexpr const char* kUnparsableAuth = "Unable to parse authentication response";
inline constexpr const char* kNotUtf8 = "Unable to parse data as UTF-8 text";
// A tagged answer whose tag is not the running command's.
inline constexpr const char* kUnexpectedTag = "Unexpected response tag: ";
inline constexpr const char* kResponseTooLarge = "The server sent a response that is too large";

}  // namespace qs::imap::texts
