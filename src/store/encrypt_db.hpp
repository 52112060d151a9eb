// Encrypting an older store's plain database in place: an encrypted working copy is made beside it
// (quillstork.db.encrypting), proven to hold the same rows and to pass SQLite's quick check, and
// swapped in for the plain file (which is moved to quillstork.db.plain for the moment of the swap).
// Whatever happens the start routine runs afterwards: after a failure on the plain file, which the
// next start tries again. The plain database is deleted only once the encrypted copy has its name.
// The job runs on its own thread before the start routine, so no other connection to the database
// exists; it touches only the encryption status and the unlock state, each under its own mutex.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.hpp"
#include "store/unlock.hpp"

namespace qs {

// The row counts of accounts, folders, messages, msg_fts, ops, settings and remote_devices, in that
// order; -1 for a table that does not exist. Throws the database error.
std::vector<std::int64_t> row_counts(Db& db);
// "[3, 41, 9120, 9120, 2, 14, -1]"
std::string format_counts(const std::vector<std::int64_t>& counts);

// Copies `db_path` to `copy_path`, encrypts the copy with `key` (the database key text), leaves it
// in WAL mode and checks it: still plain, counts that differ from `before`, or a quick check other
// than "ok" throw AppError with their sentence; database and file errors pass on.
void encrypt_database_copy(const std::filesystem::path& db_path, const std::filesystem::path& copy_path,
                           const std::string& key, const std::vector<std::int64_t>& before);

// The whole job for the database of `data_dir`, then the start routine; no result. A failure sets
// the encryption status to the failure status; a failed start sets the unlock state to "failed: "
// and its text. When the swap failed so badly that quillstork.db is missing, the start routine is
// not run (it would make a new, empty database) and the unlock state says why.
void encrypt_database_in_place(const std::filesystem::path& data_dir, const RunStart& run_start);

// Starts encrypt_database_in_place on a new detached thread and returns at once: true, or false
// when a job is still running (at most one runs at a time; the second would work on the files
// under the first).
bool spawn_encrypt_job(std::filesystem::path data_dir, RunStart run_start);

bool encrypt_job_running();

// Unlocking and starting again move or re-key the store's files: both hold this lock for their
// whole run, so that neither overlaps the other nor starts a second encryption job.
std::mutex& unlock_operation_mutex();

// Throws store_texts::kEncryptingNow while an encryption job runs or the unlock state is
// "encrypting". REQUIRES: the caller holds unlock_operation_mutex().
void refuse_while_encrypting();

// The first step of start-up, before the key set is loaded: when quillstork.db is missing beside
// quillstork.db.plain (a swap interrupted, or one whose move back failed), the plain file gets its
// name back, and the encryption is tried again since the file is plain. Anything else is left
// alone. Answers nullopt when the database is in place (or there never was a swap), or the error
// text when quillstork.db is still missing beside quillstork.db.plain: the start routine must then
// not run (it would make a new, empty database); show the unlock state "failed: " and the text.
std::optional<std::string> restore_interrupted_swap(const std::filesystem::path& data_dir);

}  // namespace qs
