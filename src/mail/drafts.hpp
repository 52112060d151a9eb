// Filing a saved draft in the account's Drafts folder (one transaction: the new message, its queued
// upload, and the removal of the copy the same compose window saved before), and the change
// notice that follows every save and every send.
//
// Thread rules: store_draft and remove_previous_draft run on the caller's connection (the shared
// one under its lock, held for the whole save); notify_account_changed is called after that
// lock is released and takes only the sync-worker table's lock, for the wake-up.
#pragma once

#include <cstdint>
#include <filesystem>

#include "mail/draft_input.hpp"
#include "mail/outgoing.hpp"
#include "store/accounts.hpp"
#include "store/sqlite.hpp"
#include "store/txn.hpp"
#include "sync/context.hpp"

namespace qs {

// Stores `message.stored` in the Drafts folder (seen, draft), queues its upload ("\Draft", "\Seen"),
// removes the draft named by `draft.draft_id`, commits, and answers the new message's id. Throws
// "This account has no Drafts folder" or the database error; then nothing of the call remains.
std::int64_t store_draft(Db& db, const std::filesystem::path& data_dir, const Account& account, const DraftInput& draft,
                         const OutgoingMessage& message);

// Deletes the message for good when it is still a draft (its draft flag, or a folder with the role
// "drafts"), queuing its server deletion; a message that is gone or no longer a draft is left
// alone. Its file goes once `txn` commits.
void remove_previous_draft(Txn& txn, const std::filesystem::path& data_dir, std::int64_t message_id);

// Sync request 2 to the account's worker (none: skipped), then "mail-changed" with
// {"account_id": null, "accounts": [account_id]}.
void notify_account_changed(SyncContext& sync, std::int64_t account_id);

}  // namespace qs
