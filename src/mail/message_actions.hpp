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
// Throws AppError: the sentences of mail_texts, a message file's error or the store's error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "mail/change_frame.hpp"
#include "store/delete.hpp"
#include "store/txn.hpp"

namespace qs {

// Sets ("seen", "flagged" or "answered", exactly) or clears the flag; one Flags change per server
// folder. Local folders queue nothing and leave their account untouched. Any other flag throws
// "unknown flag {}" before anything is read.
TouchedAccounts apply_flag_change(Txn& txn, const std::vector<std::int64_t>& ids, std::string_view flag, bool value);

// Moves the messages into the folder `folder_id`: within an account between server and local folders,
// or to another account as new copies (the sources are deleted). Throws "That folder no longer
// exists" before anything is read when there is no such folder; any failure leaves the caller to roll
// back, so a move succeeds for all messages or none. With `handed`, the files of the messages it
// deletes are handed over there after the commit instead of removed (delete_messages).
TouchedAccounts apply_move(Txn& txn, const std::filesystem::path& data_dir, const std::vector<std::int64_t>& ids,
                           std::int64_t folder_id, HandedRemovals* handed = nullptr);

// Deletes the messages for good, with a Delete change per server folder; touches local groups'
// accounts too.
TouchedAccounts apply_delete(Txn& txn, const std::filesystem::path& data_dir, const std::vector<std::int64_t>& ids);

}  // namespace qs
