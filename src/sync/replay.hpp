// The replay of queued server changes: an account's `ops` rows carried out on its IMAP server one
// at a time, oldest first, until the queue is empty or a change fails in a way worth trying again.
// A change the server refuses (NO or BAD), or one that failed for the ninth time, is dropped with
// one line on the standard error stream; any other failure keeps it and fails the caller's pass,
// with one more try counted unless the failure is none of the change's own (no reader could be
// had, the connection failed, the worker is stopping). A try is counted before the server hears of
// the change, so one that a kill cut short after the server carried it out is known for a repeat:
// an upload, or a move by COPY, then first looks in its target folder (by Message-ID and size) and
// does not make a second copy. An upload stores the size it sends before it sends it.
// UID targets are used only under the folder identity (UIDVALIDITY, MAILBOXID) they were queued
// under; once it changed they go by Message-ID, and targets without one are given up with the line.
// A flag change, deletion or move touches a UID target only after a FETCH shows that the UID still
// holds the message it was queued for (same_message.hpp); one FETCH per folder and call covers
// every queued change of that folder (held_check.hpp). Where another message holds the UID, the
// change goes to the UID that holds its message now, one message per UID; where the folder holds it
// nowhere, it is carried out on no other message, and the folder synchronised again. A message
// another client expunged before or during the change is left out of it: by the check, by the
// COPYUID that names fewer sources, or, after a refusal for that cause, by looking again which UIDs
// are still there and trying once more with those. One line names the targets left and why. A
// moved message that did not reach the destination leaves its local copy there without a UID; the
// destination's sync uploads it (waiting_copies.hpp), so no moved message is lost.
//
// Only the account's sync worker calls replay_ops, on its own thread, session and connection. The
// whole call holds the account's replay lock, so a worker that replaced another never carries out
// the same change side by side with it (an upload would be made twice).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.hpp"
#include "sync/connect.hpp"
#include "sync/context.hpp"
#include "sync/ops.hpp"
#include "sync/same_message.hpp"
#include "sync/stop_signal.hpp"

namespace qs {

// Server folder paths that changes carried out during a pass affected.
using TouchedFolders = std::set<std::string>;

// Commands carry at most this many UIDs.
inline constexpr size_t kReplayChunk = 400;
// A change that keeps failing without a refusal is given up once its tries exceed this.
inline constexpr std::int64_t kMaxKeptTries = 7;

// Carries the queue out. Answers the folders to synchronise because of it: the destination of
// every move, the folder of every upload, and the folder of every Flags, Move or Delete change
// given up, or whose check found another message under a UID. Afterwards the session has whichever folder the last
// change selected. Throws the failure of a kept change, or a store error; SyncStopped between two changes once `stop`
// is set.
TouchedFolders replay_ops(SyncContext& ctx, Db& db, ImapSession& session, std::int64_t account_id,
                          const StopSignal* stop = nullptr);

// The UIDs of `targets` in the selected folder, in target order: a UID as given; a Message-ID by
// uids_holding. Throws the IMAP client's error.
std::vector<std::uint32_t> resolve_target_uids(ImapSession& session, const std::vector<Target>& targets);

// The UIDs of the selected folder that hold `own` (is_users_message), found by UID SEARCH on its
// Message-ID, each hit confirmed by its own Message-ID header and size; none without a Message-ID
// that can be searched. Throws the IMAP client's error.
std::vector<std::uint32_t> uids_holding(ImapSession& session, const UserCopy& own);

// Stores `size` as the server's size of the message row `msg_id`, before an upload of that size.
void store_upload_size(Db& db, std::int64_t msg_id, std::uint64_t size);

// The text a Message-ID is searched by: quotation marks, backslashes and control characters
// removed, one pair of angle brackets taken off; nullopt unless what is left has the form
// local@domain (no blanks, no angle brackets), so an empty or partial id never matches others.
std::optional<std::string> searchable_message_id(std::string_view message_id);

// Marks the UIDs \Deleted and expunges them: by UID with UIDPLUS, else every \Deleted message of
// the selected folder.
void expunge_uids(ImapSession& session, std::string_view uid_set);

// The stored message `msg_id` as it goes up to the server (with_crlf_line_ends); nullopt when it
// is no longer stored. Throws any other failure to read it.
std::optional<std::string> read_upload(const SyncContext& ctx, std::int64_t account_id, std::int64_t msg_id);

// `raw` with every LF that has no CR before it turned into CR LF, as IMAP wants a message.
std::string with_crlf_line_ends(std::string_view raw);

}  // namespace qs
