// Folder synchronisation: one stored server folder brought in step with its mailbox. In one call:
// a folder made anew on the server (another UIDVALIDITY or MAILBOXID; without MAILBOXID, a UID
// whose size and Message-ID both changed) is reset, the four flags of every stored message follow
// the server, messages the server no longer has leave the store, local copies waiting for a UID
// get theirs or go up to the server (waiting_copies.hpp), and the remaining new messages are downloaded newest first in
// bounded batches, each committed on its own, with "sync-status" progress, "mail-changed", "new-mail" for unseen inbox
// arrivals, and a replay of queued changes between batches. Messages that queued changes still name keep their local
// state. Every fetch uses PEEK: nothing here changes the server.
//
// Runs on the account's sync worker thread with its session and connection. While one batch is
// stored, the session is lent to one helper thread that fetches the next, with the command for the
// one after it already sent (never more than one command ahead); while the server answers
// SELECT and the flags fetch, the connection is lent to one that reads the folder's stored list.
// The worker does not use what it lent until the helper is done, and every way out of sync_folder
// waits for it first.
#pragma once

#include <cstdint>
#include <vector>

#include "store/sqlite.hpp"
#include "sync/connect.hpp"
#include "sync/context.hpp"
#include "sync/replay.hpp"
#include "sync/stop_signal.hpp"

namespace qs {

// A batch holds at most this many messages and, beyond its first, at most this many bytes by the
// server's sizes.
inline constexpr size_t kBatchMessages = 30;
inline constexpr std::uint64_t kBatchBytes = 8'000'000;
// Header fetches for Message-ID matching go this many UIDs at a time.
inline constexpr size_t kMatchChunk = 200;
// Message-ID fetches that check UIDs whose server size changed go this many UIDs at a time; a
// folder made anew usually shows itself in the first.
inline constexpr size_t kIdentityChunk = 5000;

// The four flags the store keeps of a message.
struct StoredFlags {
  bool seen = false;
  bool flagged = false;
  bool answered = false;
  bool draft = false;
  bool operator==(const StoredFlags&) const = default;
};

// The stored flags among IMAP flag names (any case); other flags are ignored.
StoredFlags stored_flags(const std::vector<std::string>& imap_flags);

struct NewMessage {
  std::uint32_t uid = 0;
  std::uint32_t size = 0;  // RFC822.SIZE; 0 when the server gave none
};

// The end (exclusive) of the download batch that starts at `begin`: the first message always, then
// each next one while the batch has fewer than kBatchMessages and the sizes so far plus its own
// stay within kBatchBytes. REQUIRES: begin < list.size().
size_t batch_end(const std::vector<NewMessage>& list, size_t begin);

// Synchronises the folder `folder_id` of the account. Answers the folders that replays run during
// the call touched. A folder row that is gone answers empty without a command. Throws the failing
// step's error (batches committed before it stay); SyncStopped between batches once `stop` is set.
TouchedFolders sync_folder(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id,
                           std::int64_t folder_id, const StopSignal* stop = nullptr);

}  // namespace qs
