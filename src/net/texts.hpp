// Every text the network layer can put into an error: the stream ("could not reach … (…)",
// "network error: …"), the IMAP client and the SMTP client. Tests and code cite these constants.
#pragma once

namespace qs::net_texts {

inline constexpr const char* kNoAddresses = "could not resolve to any addresses";
inline constexpr const char* kLookupFailed = "failed to lookup address information: ";
inline constexpr const char* kConnectTimedOut = "connection timed out";
inline constexpr const char* kReadTimedOut = "the server did not answer in time";
inline constexpr const char* kWriteTimedOut = "the server did not take data in time";
inline constexpr const char* kClosed = "the server closed the connection";
inline constexpr const char* kAborted = "the connection was stopped";
inline constexpr const char* kLineTooLong = "the server sent a line that is too long";
inline constexpr const char* kHandshakeEof = "the server closed the connection during the TLS handshake";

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

// Kinds. A server refusal reads "permanent error (550): <the server's text>".
inline constexpr const char* kPermanent = "permanent error (";
inline constexpr const char* kTransient = "transient error (";
inline constexpr const char* kResponse = "response error";
inline constexpr const char* kClient = "internal client error";
inline constexpr const char* kConnection = "Connection error";
inline constexpr const char* kNetwork = "network error";
inline constexpr const char* kTls = "tls error";

// Causes the client finds itself.
inline constexpr const char* kUnreadableReply = "the server sent a reply that could not be read";
inline constexpr const char* kUnexpectedReply = "the server sent an unexpected reply: ";
inline constexpr const char* kNoStartTls = "the server does not offer STARTTLS";
inline constexpr const char* kNoAuthMechanism = "the server offers no sign-in method that this program can use";
inline constexpr const char* kNoSmtpUtf8 = "the server does not accept addresses with non-ASCII characters (SMTPUTF8)";
inline constexpr const char* kNo8BitMime = "the server does not accept 8-bit messages (8BITMIME)";
inline constexpr const char* kBadCommandText = "a command would hold a line break";

}  // namespace qs::net_texts
