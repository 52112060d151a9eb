// The one test by which sync takes a server message for the user's own message: before a queued
// change touches a UID, when it looks for its message under another UID, and when a waiting local
// copy is given a server message's UID. A mailing list's copy of a message carries the user's
// Message-ID with other bytes, so a Message-ID never decides alone: the server's size for the
// user's copy must agree as well, and where that size is not known (an import, a local message, a
// row stored before sizes were kept), the bytes the copy would upload must agree in size and
// header section. Anything less reads as another message.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

// The bytes a copy would upload, as far as the test reads them.
struct UploadShape {
  std::uint64_t size = 0;
  std::string header;  // the header section, with the blank line that ends it
};

// The user's copy of a message, as sync knows it.
struct UserCopy {
  std::optional<std::string> message_id;     // with or without angle brackets; empty counts as none
  std::optional<std::uint32_t> server_size;  // stored when a pass read it or an upload sent it
  // The bytes it would upload, read only where they decide; null or nullopt where none are at hand
  // (the target of a queued change).
  std::function<std::optional<UploadShape>()> bytes;
};

// What the server holds under a UID.
struct ServerCopy {
  std::optional<std::string> message_id;  // as read_message_id reads it
  std::optional<std::uint64_t> size;      // RFC822.SIZE
  const std::string* header = nullptr;    // the header section, where it was fetched
};

// Whether `server` is `own`. With a Message-ID: that id and the server size agree. Without one, a
// known server size must agree, and the header section too where it was fetched. Without a known
// server size: the size and header section of the bytes it would upload.
bool is_users_message(const UserCopy& own, const ServerCopy& server);

// The shape of `message` as it would go up (with_crlf_line_ends).
UploadShape upload_shape(std::string_view message);

}  // namespace qs
