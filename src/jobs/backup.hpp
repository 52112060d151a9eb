// The backup job: every local folder with its messages, the accounts (no passwords) and the
// settings that may travel, read in one snapshot of the store and written into one
// password-protected file through a temporary sibling that durably replaces the target only when
// complete. Runs on the job thread "qs-backup" with its own store connection; the password is wiped
// when the job ends.
// Also the process-wide path chosen for a later restore (its own lock, any thread).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "jobs/job_slot.hpp"

namespace qs {

struct BackupJob {
  std::filesystem::path db_path;
  std::filesystem::path data_dir;
  std::filesystem::path target;
  std::string password;
};

// Throws AppError kPasswordShort for fewer than 8 characters (Unicode scalar values).
void check_backup_password(std::string_view password);

// The result {"accounts", "file", "folders", "messages", "skipped"}: "skipped" counts the messages
// deleted from the store after the backup's snapshot, whose files were gone when their turn came.
// A file missing for a message that still exists fails the backup. Throws the failure, after
// removing the temporary file (a failed rename leaves it).
nlohmann::json run_backup(const BackupJob& job, JobProgress& progress);

// Starts the job; the job takes the password and wipes it at its end.
void start_backup_job(BackupJob job, JobEventSink sink);

// "x.quillstork-backup" -> "x.quillstork-backup.tmp"; "x.bak" -> "x.quillstork-backup.tmp".
std::filesystem::path backup_temp_path(const std::filesystem::path& target);

// The chosen save path with ".quillstork-backup" added when its name does not end so (ASCII case
// ignored), as save dialogs add the type's extension: "x" -> "x.quillstork-backup",
// "x.bak" -> "x.bak.quillstork-backup".
std::filesystem::path with_backup_extension(const std::filesystem::path& path);

// "Quillstork backup 2026-03-01.quillstork-backup", today's local date.
std::string default_backup_file_name();

void set_picked_backup_path(std::filesystem::path path);
std::optional<std::filesystem::path> picked_backup_path();

}  // namespace qs
