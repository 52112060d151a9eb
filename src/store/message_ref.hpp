// Messages by id, as the changing operations see them: the small MessageRef of a message,
// and the check that a list of message ids stays within an operation's Scope.
// Run on the caller's connection (the shared one only under the AppState lock); no lock of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/mime.hpp"
#include "store/scope.hpp"
#include "store/sqlite.hpp"

namespace qs {

// One stored message with its folder.
struct MessageRef {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::string path;                  // the folder's path
  std::string role;                  // the folder's role, "" for none
  std::optional<std::uint32_t> uid;  // unknown until the server reports it
  std::optional<std::string> message_id;
  bool seen = false;
  bool flagged = false;
  bool draft = false;
  bool local = false;                            // the folder exists only on this computer
  std::optional<std::uint32_t> server_size;      // the server's RFC822.SIZE, once a pass read it
  ReadFailure read_failure = ReadFailure::None;  // what no reader could read of it when it was stored

  bool operator==(const MessageRef&) const = default;
};

// nullopt when no message has the id. Throws the database error.
std::optional<MessageRef> load_message_ref(Db& db, std::int64_t id);

// At most this many ids go into one statement.
inline constexpr size_t kRefChunk = 400;

// The refs of the ids that name a message, in the order of their first appearance (a repeated id
// gives one ref). Read kRefChunk ids at a time. Throws the database error.
std::vector<MessageRef> load_message_refs(Db& db, const std::vector<std::int64_t>& ids);

// Ids are checked against the scope in groups of this many.
inline constexpr size_t kScopeCheckChunk = 5000;

// Throws "That is not available" when any existing message among `ids` belongs to an account the
// scope does not allow. Ids without a message pass. Runs no query for the all-accounts scope or an
// empty list.
void check_messages_in_scope(const Scope& scope, Db& db, const std::vector<std::int64_t>& ids);

}  // namespace qs
