// Local copies waiting for a UID: rows of a server folder that a move, a copy or an upload put there
// before the server gave the message a UID here. Each sync of the folder gives each such row the
// UID of a server message no other row holds, one to one, by is_users_message (same_message.hpp). A row
// that nothing matches was put there by the user, so it goes up to the server with its flags,
// unless a queued change is still about to place copies in the folder; the next sync matches it.
//
// Runs on the account's sync worker thread with its session and connection, the folder selected.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "store/folders.hpp"
#include "store/sqlite.hpp"
#include "sync/connect.hpp"
#include "sync/context.hpp"
#include "sync/folder_sync.hpp"

namespace qs {

// Matches the folder's waiting rows against `fresh` (the server's messages no row holds), whose
// flags `flags_of` gives, takes the matched ones off `fresh`, and uploads the rows left. A folder
// without waiting rows costs one indexed read and no command. Answers whether rows changed. Throws
// the IMAP client's error but a refused upload, which is written to the log and tried next time.
bool place_waiting_copies(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id, const Folder& folder,
                          std::vector<NewMessage>& fresh, const std::function<StoredFlags(std::uint32_t)>& flags_of);

}  // namespace qs
