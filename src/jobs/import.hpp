// The import job: mbox and eml files read into one folder kept on this computer, messages whose
// Message-ID the folder holds skipped, read and starred state taken from the mbox status headers.
// Runs on the job thread "qs-import" with its own store connection, committing every 200 stored
// messages; each message is stored under a savepoint, so a failed store leaves neither its row nor
// its file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/job_slot.hpp"
#include "store/sqlite.hpp"

namespace qs {

struct ImportJob {
  std::filesystem::path db_path;
  std::filesystem::path data_dir;
  std::vector<std::filesystem::path> files;
  std::int64_t folder_id = 0;
};

// The result {"already_here", "folder", "messages", "unreadable"}; throws the failure that ended it
// (what was stored before stays).
nlohmann::json run_import(const ImportJob& job, JobProgress& progress);

// Starts the job; `events` receives the refresh events at its end, whatever the outcome.
void start_import_job(ImportJob job, std::shared_ptr<const EventSink> events, JobEventSink sink);

// The non-empty Message-IDs of a folder's messages.
std::unordered_set<std::string> load_folder_message_ids(Db& db, std::int64_t folder_id);

// The Message-ID the store keeps for these bytes; nullopt when none or empty.
std::optional<std::string> extract_message_id(std::string_view raw);

}  // namespace qs
