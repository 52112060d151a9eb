#include "store/delete.hpp"

#include <algorithm>
#include <memory>
#include <system_error>

#include "store/message_files.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/parallel.hpp"

namespace qs {
namespace {

using DoomedFile = HandedRemovals::File;

void require_one_parameter(const Stmt& st) {
  if (st.param_count() != 1) throw AppError(store_texts::wrong_parameter_count(1, st.param_count()));
}

void remove_file(const std::filesystem::path& data_dir, const DoomedFile& f) {
  std::error_code ec;
  std::filesystem::remove(sealed_message_path(data_dir, f.account_id, f.id), ec);
  std::filesystem::remove(plain_message_path(data_dir, f.account_id, f.id), ec);
}

void forget_records(Db& db, const std::vector<DoomedFile>& files) {
  std::vector<std::int64_t> ids;
  ids.reserve(files.size());
  for (const DoomedFile& f : files) ids.push_back(f.id);
  for (size_t begin = 0; begin < ids.size(); begin += kDeleteChunk) {
    Stmt st = db.prepare("DELETE FROM pending_removals WHERE message_id IN (" +
                         sql_id_list(ids, begin, std::min(ids.size(), begin + kDeleteChunk)) + ")");
    execute_bound(db, st);
  }
}

// Removes the files, then their records (in their own statements: a record left behind only makes
// the next start look for files that are gone).
void remove_message_files(Db& db, const std::filesystem::path& data_dir, const std::vector<DoomedFile>& files) {
  for (const DoomedFile& f : files) remove_file(data_dir, f);
  forget_records(db, files);
}

}  // namespace

void delete_messages(Txn& txn, const std::filesystem::path& data_dir, const std::vector<std::int64_t>& ids,
                     HandedRemovals* handed) {
  Db& db = txn.db();
  for (size_t begin = 0; begin < ids.size(); begin += kDeleteChunk) {
    const size_t end = std::min(ids.size(), begin + kDeleteChunk);
    const std::string id_list = sql_id_list(ids, begin, end);

    std::vector<DoomedFile> files;
    std::vector<std::int64_t> fts_ids;
    {
      Stmt st = db.prepare("SELECT id, account_id, fts_id FROM messages WHERE id IN (" + id_list + ")");
      while (st.step()) {
        files.push_back({st.get_i64(1), st.get_i64(0)});
        if (!st.is_null(2)) fts_ids.push_back(st.get_i64(2));
      }
    }
    if (!files.empty()) {
      Stmt st = db.prepare(
          "INSERT OR IGNORE INTO pending_removals(message_id, account_id) "
          "SELECT id, account_id FROM messages WHERE id IN (" +
          id_list + ")");
      execute_bound(db, st);
    }
    if (!fts_ids.empty()) {
      Stmt st = db.prepare("DELETE FROM msg_fts WHERE rowid IN (" + sql_id_list(fts_ids) + ")");
      execute_bound(db, st);
    }
    {
      Stmt st = db.prepare("DELETE FROM messages WHERE id IN (" + id_list + ")");
      execute_bound(db, st);
    }
    if (!files.empty()) {
      txn.require_durable_commit();
      if (handed) {
        txn.after_commit([handed, files = std::move(files)] {
          handed->files.insert(handed->files.end(), files.begin(), files.end());
        });
      } else {
        txn.after_commit([&db, data_dir, files = std::move(files)] { remove_message_files(db, data_dir, files); });
      }
    }
  }
}

void delete_folder_rows(Txn& txn, const std::filesystem::path& data_dir, std::int64_t folder_id,
                        HandedRemovals* handed) {
  delete_messages(txn, data_dir, select_message_ids(txn.db(), "folder_id = ?1", folder_id), handed);
  execute_with_param(txn.db(), "DELETE FROM folders WHERE id = ?1", folder_id);
}

void remove_handed_files(const std::filesystem::path& data_dir, const HandedRemovals& handed) {
  // Neighbouring ids lie in different folders, so a few threads unlink side by side.
  parallel_for(handed.files.size(), [&](size_t i) { remove_file(data_dir, handed.files[i]); });
}

void forget_removals(Db& db, const HandedRemovals& handed) {
  if (handed.files.empty()) return;
  Txn txn(db);
  forget_records(db, handed.files);
  txn.commit();
}

void finish_pending_removals(Db& db, const std::filesystem::path& data_dir) {
  std::vector<DoomedFile> files;
  {
    Stmt st = db.prepare("SELECT account_id, message_id FROM pending_removals");
    while (st.step()) files.push_back({st.get_i64(0), st.get_i64(1)});
  }
  remove_message_files(db, data_dir, files);
}

std::vector<std::int64_t> select_message_ids(Db& db, const std::string& condition, std::int64_t value) {
  Stmt st = db.prepare("SELECT id FROM messages WHERE " + condition);
  require_one_parameter(st);
  st.bind(1, value);
  std::vector<std::int64_t> ids;
  while (st.step()) ids.push_back(st.get_i64(0));
  return ids;
}

std::int64_t execute_with_param(Db& db, const std::string& sql, std::int64_t value) {
  Stmt st = db.prepare(sql);
  require_one_parameter(st);
  st.bind(1, value);
  return execute_bound(db, st);
}

}  // namespace qs
