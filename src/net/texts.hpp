// Texts of the network stream that reach users inside other sentences ("could not reach …
// (…)", "network error: …"). One place, so tests and code cite the same constant.
#pragma once

namespace qs::net::texts {

inline constexpr const char* kNoAddresses = "could not resolve to any addresses";
inline constexpr const char* kLookupFailed = "failed to lookup address information: ";
inline constexpr const char* kConnectTimedOut = "connection timed out";
inline constexpr const char* kReadTimedOut = "the server did not answer in time";
inline constexpr const char* kWriteTimedOut = "the server did not take data in time";
inline constexpr const char* kClosed = "the server closed the connection";
inline constexpr const char* kAborted = "the connection was stopped";
inline constexpr const char* kLineTooLong = "the server sent a line that is too long";
inline constexpr const char* kHandshakeEof = "the server closed the connection during the TLS handshake";

}  // namespace qs::net::texts
