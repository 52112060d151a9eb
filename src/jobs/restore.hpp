// The restore job: reads a backup file and adds what this computer lacks: accounts (matched by
// e-mail address), settings without a local value, local folders by path and messages by
// Message-ID. It removes and changes nothing that is there. Runs on the job thread "qs-restore"
// with its own store connection; messages go in by transactions of 200 records.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "jobs/job_slot.hpp"
#include "sync/context.hpp"

namespace qs {

struct RestoreJob {
  std::filesystem::path db_path;
  std::filesystem::path data_dir;
  std::filesystem::path backup_path;
  std::string password;
  // Where an added account that needs its password reports so, as its sync status: it has no
  // worker until it is saved with one. May be null.
  std::shared_ptr<const SyncContext> sync;
};

// The result {"accounts_added", "already_here", "folders", "messages", "need_password"}; throws
// the failure that ended it (what was added before stays, but for a cancelled batch).
nlohmann::json restore_backup(const RestoreJob& job, JobProgress& progress);

// Starts the job; `events` receives the refresh events at its end, whatever the outcome.
void start_restore_job(RestoreJob job, std::shared_ptr<const EventSink> events, JobEventSink sink);

}  // namespace qs
