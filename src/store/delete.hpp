// Taking messages and folders out of the store for good: their rows, their full-text rows and
// their message files (sealed and older plain). Nothing here opens a transaction: callers pass the
// Txn they run in, and the message files go only once it has committed durably (a rolled-back
// deletion leaves every file in place). The files to remove are recorded in pending_removals in the
// same transaction and the record is cleared once they are gone, so a process killed in between
// leaves a record that the next start finishes. Runs on the thread that owns the Txn's connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/sqlite.hpp"
#include "store/txn.hpp"

namespace qs {

// At most this many ids go into one statement.
inline constexpr size_t kDeleteChunk = 400;

// Message files whose rows a committed transaction deleted, handed to the caller so that it can
// remove them once it has released the connection's lock (remove_handed_files, then
// forget_removals under the lock again). Filled only when the commit was durable.
struct HandedRemovals {
  struct File {
    std::int64_t account_id;
    std::int64_t id;
  };
  std::vector<File> files;
};

// Deletes the messages' rows and full-text rows, in chunks of kDeleteChunk ids written into the
// statement text. Ids without a row are passed over. Each chunk's message files are recorded as
// pending removals and removed after `txn` has committed durably (missing files are no error);
// with `handed`, they are handed over there instead of removed.
// Throws the database error; chunks before it stay deleted until the caller rolls back.
void delete_messages(Txn& txn, const std::filesystem::path& data_dir, const std::vector<std::int64_t>& ids,
                     HandedRemovals* handed = nullptr);

// Deletes every message of the folder (as delete_messages), then the folder row.
void delete_folder_rows(Txn& txn, const std::filesystem::path& data_dir, std::int64_t folder_id,
                        HandedRemovals* handed = nullptr);

// Removes the handed files (missing files are no error). Needs no connection: any thread, no lock.
void remove_handed_files(const std::filesystem::path& data_dir, const HandedRemovals& handed);

// Clears the pending-removal records of the handed files, in one transaction. A record left behind
// (this was never reached) only makes the next start look for files that are gone.
void forget_removals(Db& db, const HandedRemovals& handed);

// Removes the files of every recorded pending removal and clears the records: the start routine's
// step for deletions whose process ended before their files were gone. Throws the database error.
void finish_pending_removals(Db& db, const std::filesystem::path& data_dir);

// "SELECT id FROM messages WHERE " + `condition`, with `value` bound as ?1; the ids in row order.
// `condition` is a fixed text of the program ("folder_id = ?1", "account_id = ?1") with exactly
// one parameter, else the parameter-count error is thrown.
std::vector<std::int64_t> select_message_ids(Db& db, const std::string& condition, std::int64_t value);

// Runs a fixed statement with exactly one parameter ?1 (prepared anew) and answers the changed rows.
// Throws the parameter-count error, an error for a statement that returns rows, or the database error.
std::int64_t execute_with_param(Db& db, const std::string& sql, std::int64_t value);

}  // namespace qs
