#include "jobs/import.hpp"

#include <sys/stat.h>

#include <memory>

#include "content/mime.hpp"
#include "content/reader/pool.hpp"
#include "jobs/mbox.hpp"
#include "jobs/texts.hpp"
#include "store/db.hpp"
#include "store/folders.hpp"
#include "store/store_message.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kBatch = 200;

struct FileFacts {
  std::string name;
  std::int64_t date_fallback = 0;
  std::uint64_t size = 0;
};

FileFacts file_facts(const fs::path& path) {
  FileFacts f;
  f.name = to_valid_utf8(path.filename().string());
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    f.size = static_cast<std::uint64_t>(st.st_size);
    f.date_fallback = st.st_mtime > 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
  }
  return f;
}

bool is_eml_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && iequals_ascii(name.substr(dot + 1), "eml");
}

class Importer {
 public:
  Importer(const ImportJob& job, Db& db, const Folder& folder, JobProgress& progress)
      : job_(job), db_(db), folder_(folder), progress_(progress) {
    known_ = load_folder_message_ids(db, folder.id);
  }

  // Runs every file, then commits what was stored, also when a failure ended the run.
  nlohmann::json run() {
    for (const fs::path& p : job_.files) total_ += file_facts(p).size;
    if (total_ == 0) total_ = 1;
    txn_ = std::make_unique<Txn>(db_);
    std::exception_ptr failure;
    try {
      for (const fs::path& p : job_.files) import_file(p);
    } catch (...) {
      failure = std::current_exception();
    }
    txn_->commit();
    if (failure) std::rethrow_exception(failure);
    nlohmann::json unreadable = nlohmann::json::array();
    for (const std::string& n : unreadable_) unreadable.push_back(n);
    return nlohmann::json{
        {"messages", messages_}, {"already_here", already_here_}, {"unreadable", unreadable}, {"folder", folder_.name}};
  }

 private:
  void import_file(const fs::path& path) {
    const FileFacts facts = file_facts(path);
    if (is_eml_name(facts.name)) {
      check_job_cancel();
      std::optional<std::string> bytes;
      try {
        bytes = read_file(path);
      } catch (const AppError&) {
      }
      const ReadingMessage reading(facts.name, bytes ? bytes->size() : 0, &run_);  // its check and its storing
      if (!bytes || !parse_message(*bytes)) {
        unreadable_.push_back(facts.name);
      } else {
        store(*bytes, true, false, facts.date_fallback);
      }
    } else {
      import_mbox(path, facts);
    }
    bytes_before_ += facts.size;
    progress_.report(bytes_before_, total_, facts.name);
  }

  void import_mbox(const fs::path& path, const FileFacts& facts) {
    std::uint64_t handled = 0;
    try {
      read_mbox_file(path, [&](std::string message, std::uint64_t bytes_read) {
        const MboxFlags flags = import_flags_from_headers(message);
        check_job_cancel();
        if (flags.deleted || message.empty()) return;
        store(message, flags.seen, flags.flagged, facts.date_fallback);
        ++handled;
        progress_.report(bytes_before_ + bytes_read, total_,
                         facts.name + ": " + std::to_string(messages_ + already_here_) + " messages");
      });
    } catch (const InputError&) {
      // A file that cannot be read is one the user picked by mistake, unless part of it went in.
      if (handled > 0) throw;
      unreadable_.push_back(facts.name);
      return;
    }
    if (handled == 0) unreadable_.push_back(facts.name);
  }

  void store(std::string_view raw, bool seen, bool flagged, std::int64_t date_fallback) {
    const ReadingMessage reading("an imported message", raw.size(), &run_);
    std::optional<std::string> id = extract_message_id(raw);
    if (id && known_.contains(*id)) {
      ++already_here_;
      return;
    }
    MessageInput in;
    in.raw = std::string(raw);
    in.account_id = folder_.account_id;
    in.folder_id = folder_.id;
    in.arrival = date_fallback;
    in.seen = seen;
    in.flagged = flagged;
    // A failed store must leave neither half a row for the closing commit to keep nor its file.
    Savepoint one(*txn_);
    store_message(*txn_, job_.data_dir, in, &run_);
    one.release();
    if (id) known_.insert(std::move(*id));
    ++messages_;
    if (++batch_ >= kBatch) {
      txn_->commit();
      txn_ = std::make_unique<Txn>(db_);
      batch_ = 0;
    }
  }

  const ImportJob& job_;
  Db& db_;
  const Folder& folder_;
  JobProgress& progress_;
  std::unique_ptr<Txn> txn_;
  ReadingRun run_;  // the job's messages share readers
  std::unordered_set<std::string> known_;
  std::uint64_t messages_ = 0, already_here_ = 0, total_ = 0, bytes_before_ = 0;
  std::uint32_t batch_ = 0;
  std::vector<std::string> unreadable_;
};

}  // namespace

std::unordered_set<std::string> load_folder_message_ids(Db& db, std::int64_t folder_id) {
  Stmt st = db.prepare(
      "SELECT message_id FROM messages WHERE folder_id = ?1 AND message_id IS NOT NULL AND message_id <> ''");
  st.bind(1, folder_id);
  std::unordered_set<std::string> ids;
  while (st.step()) ids.insert(st.get_text(0));
  return ids;
}

std::optional<std::string> extract_message_id(std::string_view raw) {
  std::optional<std::string> id = read_message_id(raw);
  if (id && id->empty()) return std::nullopt;
  return id;
}

nlohmann::json run_import(const ImportJob& job, JobProgress& progress) {
  Db db = open_database(job.db_path, kWorkerCacheKib);
  const std::optional<Folder> folder = load_folder(db, job.folder_id);
  if (!folder) throw AppError(std::string(job_texts::kFolderGone));
  if (!folder->local) throw AppError(std::string(job_texts::kImportLocalOnly));
  return Importer(job, db, *folder, progress).run();
}

void start_import_job(ImportJob job, std::shared_ptr<const EventSink> events, JobEventSink sink) {
  start_job("import", [job = std::move(job), events = std::move(events), sink = std::move(sink)] {
    JobProgress progress(sink);
    run_job_body(
        progress, [&] { return run_import(job, progress); },
        [&] {
          if (events) emit_mail_refresh_events(*events);
        });
  });
}

}  // namespace qs
