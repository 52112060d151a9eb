// Every sentence the remote access server says to a remote computer or to the status pane, and the
// fixed parts of the HTTP layer's own plain-text rejections. Constants only; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qs::remote_texts {

inline constexpr std::string_view kProductName = "Quillstork";
inline constexpr std::int64_t kApiVersion = 1;
inline constexpr std::string_view kProgramVersion = "0.1.0";

// JSON error replies {"error": text}.
inline constexpr std::string_view kSignedOut = "signed-out";
inline constexpr std::string_view kHostProblem = "The Host hit a problem";
inline constexpr std::string_view kUnknownRequest = "Unknown request";
inline constexpr std::string_view kUnexpectedRequest = "Unexpected request";  // + ": " detail for a record
inline constexpr std::string_view kUploadsFull =
    "That is more than can be attached in one session. Disconnect and connect again.";
inline std::string could_not_keep_file(std::string_view detail) {
  return "Could not keep the file: " + std::string(detail);
}
inline constexpr std::string_view kWrongPassword = "That email address or password is not right";
inline std::string too_many_tries(std::int64_t seconds) {
  return "Too many tries. Wait " + std::to_string(seconds) + " seconds and try again.";
}

// Plain-text rejections of the body readers; a detail follows ": " where noted.
inline constexpr std::string_view kNotJsonContentType = "Expected request with `Content-Type: application/json`";
inline constexpr std::string_view kBodyNotBuffered = "Failed to buffer the request body";  // + ": " detail
inline constexpr std::string_view kLengthLimitExceeded = "length limit exceeded";
inline constexpr std::string_view kBodyNotJson = "Failed to parse the request body as JSON";  // + ": " detail
inline constexpr std::string_view kBodyWrongShape =
    "Failed to deserialize the JSON body into the target type";  // + ": " detail

// The management commands' refusal.
inline constexpr std::string_view kChoosePort = "Choose a port number from 1024 to 65535";

// Start failures kept for the status pane.
inline std::string port_in_use(std::uint16_t port) {
  return "Port " + std::to_string(port) + " is already in use by another program. Choose another port.";
}
inline std::string cannot_listen(std::uint16_t port, std::string_view detail) {
  return "Could not listen on port " + std::to_string(port) + ": " + std::string(detail);
}
inline std::string cannot_make_certificate(std::string_view detail) {
  return "could not make a certificate: " + std::string(detail);
}

}  // namespace qs::remote_texts
