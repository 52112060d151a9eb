// Every text the SMTP client can put into an error: the kind of failure first, then its cause.
// The send operation shows them inside "The mail server refused the message: {}".
// Tests and code cite these constants.
#pragma once

namespace qs::smtp::texts {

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

}  // namespace qs::smtp::texts
