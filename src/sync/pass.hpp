// One sync pass of one account: connect when the worker's session slot is empty, carry out the
// queued changes, then either synchronise a few folders (inbox and changes passes) or rediscover
// the server's folders (full pass): list them, decide their roles, store them, remove the ones the
// server no longer has, announce "folders-changed" and synchronise every folder in role order.
//
// Runs on the account's sync worker thread with its own connection; the session slot is the
// worker's and stays filled after a successful pass.
#pragma once

#include <cstdint>
#include <optional>

#include "store/sqlite.hpp"
#include "sync/connect.hpp"
#include "sync/context.hpp"
#include "sync/stop_signal.hpp"

namespace qs {

// What a pass covers.
enum class PassMode : std::uint8_t { Full = 0, Inbox = 1, Changes = 2 };

// Runs the pass. Modes Inbox and Changes run a full pass while the account has no stored folder.
// An archive-only account passes at once, without connecting or any status. Throws the failing
// step's error ("account removed" when the account is no longer stored), whose text the worker
// shows; what was written before it stays. A folder the server refuses fails the pass only after
// the remaining folders had their turn. Throws SyncStopped between two folders once `stop` is set;
// setting `stop` also aborts the session's connection while the pass runs (the pass then fails with
// the abort).
void sync_account(SyncContext& ctx, Db& db, std::int64_t account_id, std::optional<ImapSession>& slot, PassMode mode,
                  StopSignal* stop = nullptr);

}  // namespace qs
