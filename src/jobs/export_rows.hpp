// The listing of one folder's messages that the export and the backup walk, in date, then id order.
// Runs on the caller's connection (a job's own).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/sqlite.hpp"

namespace qs {

struct ExportRow {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string from_addr;
  std::string subject;
  std::int64_t date = 0;
  bool seen = false;
  bool flagged = false;
};

// Throws the store's error, also for a row whose text column is NULL or not text.
std::vector<ExportRow> list_export_rows(Db& db, std::int64_t folder_id);

}  // namespace qs
