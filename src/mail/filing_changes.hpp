// The store changes that filing drafts and sent copies makes besides storing the message: taking a
// replaced draft out for good, and marking an answered message, each with its server change queued
// (sync/ops.hpp). All run inside the caller's transaction on the thread that owns its connection;
// none takes a lock, commits or notifies.
#pragma once

#include <cstdint>
#include <filesystem>

#include "store/message_ref.hpp"
#include "store/sqlite.hpp"
#include "store/txn.hpp"

namespace qs::filing {

// Deletes the message for good (row, search row, its file once `txn` commits), with a Delete change
// queued when its folder is on the server.
void delete_for_good(Txn& txn, const std::filesystem::path& data_dir, const MessageRef& message);

// Sets the answered flag of a stored message, with a Flags change "\Answered" queued when its folder
// is on the server. A missing message changes nothing. Throws the database error.
void mark_answered(Txn& txn, std::int64_t message_id);

}  // namespace qs::filing
