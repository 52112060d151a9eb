// Small operations that the sync pass, folder synchronisation and the replay of queued changes
// share on an account's sync worker thread: selecting a mailbox and telling whether it is still the
// one stored, writing a UID set, the sync engine's "mail-changed" event, the test for queued
// changes, a folder's last name part, and the stop check that lets a stopped worker leave a long
// pass between two steps.
//
// Called on the worker's thread with its own session and connection.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.hpp"
#include "sync/connect.hpp"
#include "sync/context.hpp"
#include "sync/stop_signal.hpp"

namespace qs {

struct SelectedFolder {
  std::uint32_t exists = 0;
  std::optional<std::uint32_t> uidvalidity;
  std::optional<std::string> mailbox_id;  // MAILBOXID, where the server reports one
};

// Who a folder is on the server, as stored with it: its UIDVALIDITY and, once the server reported
// one, its MAILBOXID. Absent values are unknown.
struct FolderIdentity {
  std::optional<std::int64_t> uidvalidity;
  std::optional<std::string> mailbox_id;
};

// The stored identity of the account's folder `path`; both unknown when no such folder is stored.
FolderIdentity stored_identity(Db& db, std::int64_t account_id, std::string_view path);

// Whether the selected mailbox is another one than the stored identity names: another UIDVALIDITY,
// or another MAILBOXID where both are known. False while no UIDVALIDITY is stored (no UID of the
// folder can have been queued yet).
bool identity_changed(const FolderIdentity& stored, const SelectedFolder& selected);

// SELECT with the path as a quoted string. Throws the IMAP client's error.
SelectedFolder select_folder(ImapSession& session, std::string_view path);

// "1:3,7,9:10": the UIDs in decimal, runs of consecutive UIDs as ranges. REQUIRES: ascending.
std::string format_uid_ranges(const std::vector<std::uint32_t>& uids);

// "9,7,4": the UIDs in decimal, in list order, no ranges.
std::string format_uid_set(const std::vector<std::uint32_t>& uids, size_t begin = 0, size_t end = SIZE_MAX);

// "mail-changed" with {"account_id": id}.
void emit_mail_changed(const SyncContext& ctx, std::int64_t account_id);

// The one diagnostic line of the sync engine, for a queued change given up: the prefix, `error`, a
// blank and the change's payload in parentheses, in one write.
void report_dropped_change(std::string_view error, std::string_view payload);

// Whether the account has queued changes; false on any database error.
bool has_pending_ops(Db& db, std::int64_t account_id);

// The part of `name` after the last `delim` ("" when it ends with it); the whole name when the
// delimiter is absent, empty or not found.
std::string get_folder_leaf(std::string_view name, const std::optional<std::string>& delim);

// Thrown between two steps of a pass once the worker has been told to stop; the worker then ends
// without a status. Not an error of the pass.
class SyncStopped : public std::exception {
 public:
  const char* what() const noexcept override { return "sync stopped"; }
};

// REQUIRES: `stop` is null or outlives the call.
inline void throw_if_stopped(const StopSignal* stop) {
  if (stop && stop->is_set()) throw SyncStopped();
}

}  // namespace qs
