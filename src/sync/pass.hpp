// One sync pass of one account: connect when the worker's session slot is empty, carry out the
// queued changes, then either synchronise a few folders (inbox and changes passes) or rediscover
// the server's folders (full pass): list them, decide their roles, store them, remove the ones the
// server no longer has, announce "folders-changed" and synchronise every folder in role order.
//
// Runs on the account's sync worker thread with its own connection; the session slot is the
// worker's and stays filled after a successful pass.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "store/sqlite.hpp"
#include "sync/connect.hpp"
#include "sync/context.hpp"

namespace qs {

// The pass a request asks for; also the values of SyncRequest 0..2.
enum class PassMode : std::uint8_t { Full = 0, Inbox = 1, Changes = 2 };

// Runs the pass. Modes Inbox and Changes run a full pass while the account has no stored folder.
// An archive-only account passes at once, without connecting or any status. Throws the failing
// step's error ("account removed" when the account is no longer stored), whose text the worker
// shows; what was written before it stays. Throws SyncStopped between two folders once `stop` is set.
void sync_account(SyncContext& ctx, Db& db, std::int64_t account_id, std::optional<ImapSession>& slot,
                  PassMode mode, const std::atomic<bool>* stop = nullptr);

}  // namespace qs
