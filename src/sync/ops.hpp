// Queued server changes: the `Op` record that every change to mail kept on an IMAP server leaves in
// the table `ops`, in the same store transaction as the local change it mirrors. The account's
// sync worker later carries the rows out on the server, oldest first (replay.hpp), and folder
// synchronisation reads them to leave the messages they name alone until then.
//
// The payload is compact JSON: "kind" first, then the kind's fields in declared order, every field
// always present but a target's size (written only when known). Folders are named by their server
// path, never by row id; every statement that reads or rewrites those paths lives in ops.cpp.
//
// Pure functions and statements on the caller's connection; no lock of their own. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/sqlite.hpp"

namespace qs {

// One message on the server, in the folder of its record: by UID when known, else by Message-ID
// (as the store holds it); with neither it is skipped. It keeps the server's size for the message
// where known, so the replay can tell the user's message from another with its Message-ID
// (written only when present, so other payloads read as before).
struct Target {
  std::optional<std::uint32_t> uid;
  std::optional<std::string> message_id;
  std::optional<std::uint32_t> size;
  bool operator==(const Target&) const = default;
};

struct Op {
  // Set (`add`) or clear the IMAP flag `flag` ("\Seen", "\Flagged", "\Answered") on the targets.
  struct Flags {
    std::string folder;
    std::vector<Target> targets;
    std::string flag;
    bool add = false;
    bool operator==(const Flags&) const = default;
  };
  // Move the targets from `folder` to `dest` of the same account.
  struct Move {
    std::string folder;
    std::vector<Target> targets;
    std::string dest;
    bool operator==(const Move&) const = default;
  };
  // Delete the targets from `folder` for good.
  struct Delete {
    std::string folder;
    std::vector<Target> targets;
    bool operator==(const Delete&) const = default;
  };
  // Upload the stored message `msg_id` into `folder` with `flags`; with `drop_after` the local copy
  // goes once the upload succeeded (the server's copy arrives with the next sync of `folder`).
  struct Append {
    std::string folder;
    std::int64_t msg_id = 0;
    std::vector<std::string> flags;
    bool drop_after = false;
    bool operator==(const Append&) const = default;
  };

  std::variant<Flags, Move, Delete, Append> change;

  bool operator==(const Op&) const = default;
  // The folder the change acts in (the source of a move; the destination of an upload).
  const std::string& folder() const;
  // The targets of Flags, Move and Delete; null for Append.
  const std::vector<Target>* targets() const;
  std::vector<Target>* targets();
};

// The payload text. Cannot fail.
std::string write_op(const Op& op);

// The targets as they appear in a payload: a JSON array. Cannot fail.
std::string write_targets(const std::vector<Target>& targets);

// The record of a payload, object or array form, as written by any version of the writer. Throws
// JsonError with the reader's text (nobody shows it: unreadable rows are skipped or dropped).
Op read_op(std::string_view text);

// Queues `op` for the account's worker on `db`, inside the caller's transaction when it has one.
// Neither wakes the worker nor emits anything: the caller does both after its commit. Throws the
// store's error.
void enqueue_op(Db& db, std::int64_t account_id, const Op& op);

// The targets of a change in a folder whose UIDVALIDITY changed since they were queued: every UID
// names some other message now, so each target goes by its Message-ID alone, and one without a
// Message-ID is left out (`lost` is then set).
std::vector<Target> targets_without_uids(const std::vector<Target>& targets, bool& lost);

// After the server folder `path` of the account got a new UIDVALIDITY: every queued Flags, Move or
// Delete change in it that names a UID keeps targets_without_uids; a change left without targets is
// deleted. Answers the payloads, as they were, of the changes that lost a target. Payloads that do
// not read stay as they are. Throws the store's error.
std::vector<std::string> forget_queued_uids(Db& db, std::int64_t account_id, std::string_view path);

// Drops every queued change of the account (it is being removed or archived).
void delete_account_ops(Db& db, std::int64_t account_id);

// After the server folder `old_path` of the account was renamed to `new_path`: every queued change
// of the account whose `folder` or `dest` is `old_path`, or lies below it (`old_path`, `delim`,
// rest), is rewritten to the new name, in one UPDATE. Payloads that do not read stay as they are.
// Answers the number of rows rewritten. Throws the store's error.
std::int64_t rename_op_folders(Db& db, std::int64_t account_id, std::string_view old_path, std::string_view new_path,
                               const std::optional<std::string>& delim);

// `path` with its `old_path` prefix replaced by `new_path` when it is `old_path` itself or lies below
// it; nullopt when it does neither. A missing or empty delimiter matches `old_path` alone.
std::optional<std::string> renamed_path(std::string_view path, std::string_view old_path, std::string_view new_path,
                                        const std::optional<std::string>& delim);

}  // namespace qs
