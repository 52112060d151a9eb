#include "jobs/backup.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <ctime>

#include "jobs/backup_format.hpp"
#include "jobs/export_rows.hpp"
#include "jobs/out_file.hpp"
#include "jobs/texts.hpp"
#include "store/accounts.hpp"
#include "store/column_read.hpp"
#include "store/db.hpp"
#include "store/folders.hpp"
#include "store/message_files.hpp"
#include "store/txn.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"
#include "util/guarded.hpp"
#include "util/text.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

Guarded<std::optional<fs::path>> picked_path;

struct Collected {
  std::vector<Account> accounts;
  std::vector<Folder> folders;
  nlohmann::json settings = nlohmann::json::object();
  std::uint64_t total = 0;
};

Collected collect(Db& db) {
  Collected c;
  c.accounts = list_accounts(db);
  for (Folder& f : list_folders(db, std::nullopt)) {
    if (f.local) c.folders.push_back(std::move(f));
  }
  // A row that does not read as text, or a stepping error, only shortens the list.
  try {
    Stmt st = db.prepare("SELECT key, value FROM settings");
    while (st.step()) {
      std::string key, value;
      try {
        key = read_text_column(st, 0);
        value = read_text_column(st, 1);
      } catch (const AppError&) {
        continue;
      }
      if (is_restorable_setting(key)) c.settings[key] = std::move(value);
    }
  } catch (const AppError&) {
  }
  Stmt count = db.prepare("SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.local = 1");
  c.total = count.step() ? static_cast<std::uint64_t>(count.get_i64(0)) : 0;
  return c;
}

nlohmann::json metadata(const Collected& c) {
  nlohmann::json accounts = nlohmann::json::array();
  for (const Account& a : c.accounts) {
    nlohmann::ordered_json o;
    to_json(o, a);
    accounts.push_back(nlohmann::json(o));  // a JSON map: keys in ascending order
  }
  nlohmann::json folders = nlohmann::json::array();
  for (const Folder& f : c.folders) folders.push_back({{"account_id", f.account_id}, {"id", f.id}, {"name", f.name}});
  return {{"version", 1},         {"made", rfc3339_local_now()}, {"app", kBackupAppVersion},
          {"accounts", accounts}, {"folders", folders},          {"settings", c.settings}};
}

bool answered_flag(Db& db, std::int64_t id) {
  try {
    Stmt& st = db.cached("SELECT answered FROM messages WHERE id = ?1");
    st.bind(1, id);
    const bool answered = st.step() && st.get_i64(0) != 0;
    st.reset();
    return answered;
  } catch (const AppError&) {
    return false;  // the flag is a nicety; the message itself still goes into the backup
  }
}

// Whether a message of the snapshot still has its row in the store as it is now. A message
// deleted after the snapshot loses its file right after the deleting commit; that is no damage.
class CurrentRows {
 public:
  explicit CurrentRows(const fs::path& db_path) : db_path_(db_path) {}
  bool exists(std::int64_t id) {
    if (!db_) db_ = open_database(db_path_, kWorkerCacheKib);  // outside the snapshot's transaction
    Stmt& st = db_->cached("SELECT 1 FROM messages WHERE id = ?1");
    st.bind(1, id);
    const bool found = st.step();
    st.reset();
    return found;
  }

 private:
  const fs::path& db_path_;
  std::optional<Db> db_;
};

struct Written {
  std::uint64_t messages = 0;
  std::uint64_t skipped = 0;  // deleted after the snapshot
};

Written write_backup(const fs::path& temp, const BackupJob& job, const Collected& c, Db& db, JobProgress& progress) {
  OutFile out(temp, OutFile::Mode::Replace);
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, kBackupNoncePrefixSize> nonce_prefix{};
  if (RAND_bytes(salt.data(), salt.size()) != 1 || RAND_bytes(nonce_prefix.data(), nonce_prefix.size()) != 1) {
    throw AppError(std::string(job_texts::kRandomNumbers));
  }
  BackupHeader header = backup_header(salt, kBackupMCost, kBackupTCost, kBackupPCost, nonce_prefix);
  BackupKey key;
  derive_backup_key(job.password, salt, kBackupMCost, kBackupTCost, kBackupPCost, key);
  const auto check = backup_key_check(key);
  std::copy(check.begin(), check.end(), header.begin() + kBackupCheckOffset);
  out.write(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));

  BackupSegmentWriter segments(key, header, out);
  BackupRecordWriter records(segments);
  records.write_record(BackupRecordType::Metadata, metadata(c), {});
  Written w;
  CurrentRows current(job.db_path);
  for (const Folder& folder : c.folders) {
    for (const ExportRow& row : list_export_rows(db, folder.id)) {
      check_job_cancel();
      Bytes raw;
      try {
        raw = read_message_body(job.data_dir, row.account_id, row.id);
      } catch (const std::exception& e) {
        if (current.exists(row.id)) throw AppError(job_texts::message_unreadable(row.id), e.what());
        ++w.skipped;
        progress.report(w.messages + w.skipped, c.total, folder.name);
        continue;
      }
      const nlohmann::json record = {{"answered", answered_flag(db, row.id)},
                                     {"date", row.date},
                                     {"flagged", row.flagged},
                                     {"folder", folder.id},
                                     {"seen", row.seen}};
      records.write_record(BackupRecordType::Message, record,
                           std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
      OPENSSL_cleanse(raw.data(), raw.size());
      ++w.messages;
      progress.report(w.messages + w.skipped, c.total, folder.name);
    }
  }
  records.write_record(BackupRecordType::Closing, {{"messages", w.messages}}, {});
  records.finish();
  out.flush(true);
  out.close();
  return w;
}

}  // namespace

void check_backup_password(std::string_view password) {
  if (count_chars(password) < 8) throw AppError(std::string(job_texts::kPasswordShort));
}

fs::path backup_temp_path(const fs::path& target) {
  fs::path temp = target;
  temp.replace_extension("quillstork-backup.tmp");
  return temp;
}

fs::path with_backup_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string ext = "." + std::string(job_texts::kBackupExtension);
  if (name.size() >= ext.size() && iequals_ascii(std::string_view(name).substr(name.size() - ext.size()), ext))
    return path;
  fs::path completed = path;
  completed += ext;
  return completed;
}

std::string default_backup_file_name() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "Quillstork backup %04d-%02d-%02d.quillstork-backup", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday);
  return buf;
}

nlohmann::json run_backup(const BackupJob& job, JobProgress& progress) {
  check_backup_password(job.password);
  Db db = open_database(job.db_path, kWorkerCacheKib);
  const fs::path temp = backup_temp_path(job.target);
  Collected c;
  Written w;
  {
    // One snapshot: a message moved between folders while the backup runs is written once.
    ReadTxn snapshot(db);
    c = collect(db);
    try {
      w = write_backup(temp, job, c, db, progress);
    } catch (...) {
      std::error_code ec;
      fs::remove(temp, ec);
      throw;
    }
  }
  std::error_code ec;
  fs::rename(temp, job.target, ec);
  if (ec) throw io_error(ec);
  sync_directory(job.target.parent_path());
  return nlohmann::json{{"accounts", c.accounts.size()},
                        {"file", to_valid_utf8(job.target.string())},
                        {"folders", c.folders.size()},
                        {"messages", w.messages},
                        {"skipped", w.skipped}};
}

void start_backup_job(BackupJob job, JobEventSink sink) {
  start_job("backup", [job = std::move(job), sink = std::move(sink)]() mutable {
    JobProgress progress(sink);
    run_job_body(progress, [&] { return run_backup(job, progress); });
    OPENSSL_cleanse(job.password.data(), job.password.size());
  });
}

void set_picked_backup_path(fs::path path) { *picked_path.lock() = std::move(path); }

std::optional<fs::path> picked_backup_path() { return *picked_path.lock(); }

}  // namespace qs
