// The store-level actions behind every flag change, move and deletion of messages: each changes the
// store inside the caller's transaction, queues what the account's server must be told (sync/ops.hpp)
// and answers the accounts it touched. Messages are handled in groups of one (account, folder path),
// in ascending account id, then path byte by byte; ids within a group keep their first order, a
// repeated id counts once, and an id without a message is passed over.
//
// Thread rules: on the thread that owns the transaction's connection (the shared one only under its
// lock); none commits, rolls back, wakes a worker or emits: the caller commits and then calls
// notify_mail_changed with the union of the touched accounts. Message files of deleted messages go
// only after the commit; copies written for another account are removed again on rollback.
// Throws AppError: the sentences of mail_texts, a message file's error or the store's error text;
// apply_move also CopiesWanted, when its caller asked for it (MoveFileWork).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mail/change_frame.hpp"
#include "store/delete.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"

namespace qs {

// Thrown by apply_move before it changes anything, when it would copy messages to another account
// and has no sources for them (MoveFileWork::sources empty): which messages, with their stored dates.
struct CopiesWanted {
  struct Message {
    std::int64_t id;
    std::int64_t account_id;
    std::int64_t date;
  };
  std::vector<Message> messages;
};

// The copies for another account, read from their files and parsed without any lock; by message id.
// An entry's input holds the source account and the stored date it was parsed with; apply_move uses
// it only while both still hold, and reads any other message itself.
using CopySources = std::unordered_map<std::int64_t, PreparedMessage>;

// The file work of a move that can be done without the main connection's lock.
struct MoveFileWork {
  // The files of the messages the move deleted, handed over after the commit (delete_messages).
  HandedRemovals removals;
  // Empty: apply_move throws CopiesWanted rather than read and parse copies under the lock.
  std::optional<CopySources> sources;
};

// Reads and parses the wanted messages on a few threads; a message whose file cannot be read is
// left out (apply_move then reads it itself and fails as it would have). Needs no connection.
CopySources prepare_copy_sources(const std::filesystem::path& data_dir, const CopiesWanted& wanted);

// Sets ("seen", "flagged" or "answered", exactly) or clears the flag; one Flags change per server
// folder. Local folders queue nothing and leave their account untouched. Any other flag throws
// "unknown flag {}" before anything is read.
TouchedAccounts apply_flag_change(Txn& txn, const std::vector<std::int64_t>& ids, std::string_view flag, bool value);

// Moves the messages into the folder `folder_id`: within an account between server and local folders,
// or to another account as new copies (the sources are deleted). Throws "That folder no longer
// exists" before anything is read when there is no such folder; any failure leaves the caller to roll
// back, so a move succeeds for all messages or none. With `outside`, the file work goes there (see
// MoveFileWork); without, it is all done here and at the commit.
TouchedAccounts apply_move(Txn& txn, const std::filesystem::path& data_dir, const std::vector<std::int64_t>& ids,
                           std::int64_t folder_id, MoveFileWork* outside = nullptr);

// Deletes the messages for good, with a Delete change per server folder; touches local groups'
// accounts too.
TouchedAccounts apply_delete(Txn& txn, const std::filesystem::path& data_dir, const std::vector<std::int64_t>& ids);

}  // namespace qs
