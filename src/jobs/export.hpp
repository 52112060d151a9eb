// The export job: chosen folders written as one mbox file per folder or one eml file per message
// into a new dated directory, with a directory per account and per level of the folder's name.
// Runs on the job thread "qs-export" with its own store connection; it changes nothing in the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "jobs/job_slot.hpp"
#include "store/folders.hpp"

namespace qs {

struct ExportJob {
  std::filesystem::path db_path;
  std::filesystem::path data_dir;
  std::vector<std::int64_t> folder_ids;
  std::filesystem::path destination;
  bool eml = false;
};

// The result {"folder", "folders", "messages", "missing"}; throws the first failure (the store's,
// the file system's, or "Cancelled"). Files written before a failure stay.
nlohmann::json export_folders(const ExportJob& job, JobProgress& progress);

// Starts the job (start_job with kind "export"); throws start_job's refusal.
void start_export_job(ExportJob job, JobEventSink sink);

// The folder's name parts: its account's name, then "On this computer" and the levels of a local
// folder, or "Inbox" / the name split at the delimiter for a server folder; each made safe.
std::vector<std::string> export_name_parts(const std::string& account_name, const Folder& folder);

}  // namespace qs
