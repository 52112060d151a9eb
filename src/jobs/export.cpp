#include "jobs/export.hpp"

#include <ctime>
#include <map>

#include "content/file_safety.hpp"
#include "jobs/export_rows.hpp"
#include "jobs/mbox.hpp"
#include "jobs/out_file.hpp"
#include "jobs/texts.hpp"
#include "store/accounts.hpp"
#include "store/db.hpp"
#include "store/message_files.hpp"
#include "util/text.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> split(std::string_view text, std::string_view sep) {
  std::vector<std::string> parts;
  for (;;) {
    const size_t at = text.find(sep);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + sep.size());
  }
}

std::string local_date_today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string_view as_text(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::int64_t count_messages(Db& db, std::int64_t folder_id) {
  try {
    Stmt st = db.prepare("SELECT count(*) FROM messages WHERE folder_id = ?1");
    st.bind(1, folder_id);
    return st.step() ? st.get_i64(0) : 0;
  } catch (const AppError&) {
    return 0;  // the folder still exports; only the progress total is short
  }
}

struct Counters {
  std::uint64_t handled = 0, missing = 0, total = 0;
};

// The message's bytes, or nullopt when they cannot be read (counted as missing).
std::optional<Bytes> read_for_export(const fs::path& data_dir, const ExportRow& row) {
  try {
    return read_message_body(data_dir, row.account_id, row.id);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

void export_eml(const ExportJob& job, Db& db, const Folder& folder, const fs::path& export_dir,
                const std::vector<std::string>& parts, const std::string& label, Counters& c, JobProgress& progress) {
  fs::path dir = export_dir;
  for (const auto& p : parts) dir /= p;
  create_private_dirs_below(job.destination, dir);
  for (const ExportRow& row : list_export_rows(db, folder.id)) {
    check_job_cancel();
    if (auto bytes = read_for_export(job.data_dir, row)) {
      const std::string name =
          sanitize_file_name(eml_name_date(row.date) + " " + truncate_chars(row.subject, 80)) + ".eml";
      OutFile out(unique_path(dir / name), OutFile::Mode::Exclusive);
      out.write(as_text(*bytes));
      out.close();
    } else {
      ++c.missing;
    }
    ++c.handled;
    progress.report(c.handled, c.total, label);
  }
}

void export_mbox(const ExportJob& job, Db& db, const Folder& folder, const fs::path& export_dir,
                 const std::vector<std::string>& parts, const std::string& label, Counters& c, JobProgress& progress) {
  fs::path dir = export_dir;
  for (size_t i = 0; i + 1 < parts.size(); ++i) dir /= parts[i];
  create_private_dirs_below(job.destination, dir);
  const std::vector<ExportRow> rows = list_export_rows(db, folder.id);
  OutFile out(unique_path(dir / (parts.back() + ".mbox")), OutFile::Mode::Exclusive);
  std::string record;
  for (const ExportRow& row : rows) {
    check_job_cancel();
    if (auto bytes = read_for_export(job.data_dir, row)) {
      record.clear();
      record.reserve(bytes->size() + 128);
      append_mbox_record(record, row.from_addr, row.date, row.seen, row.flagged, as_text(*bytes));
      out.write(record);
    } else {
      ++c.missing;
    }
    ++c.handled;
    progress.report(c.handled, c.total, label);
  }
  out.close();
}

}  // namespace

std::vector<std::string> export_name_parts(const std::string& account_name, const Folder& folder) {
  std::vector<std::string> pieces;
  if (folder.local) {
    pieces = split(folder.name, "/");
    pieces.insert(pieces.begin(), std::string(job_texts::kOnThisComputer));
  } else {
    const std::string name = folder.role == "inbox" ? std::string(job_texts::kInbox) : folder.name;
    if (folder.delim && !folder.delim->empty()) {
      pieces = split(name, *folder.delim);
    } else {
      pieces = {name};
    }
  }
  pieces.insert(pieces.begin(), account_name);
  for (std::string& p : pieces) p = sanitize_file_name(p);
  return pieces;
}

nlohmann::json export_folders(const ExportJob& job, JobProgress& progress) {
  Db db = open_database(job.db_path, kWorkerCacheKib);
  std::map<std::int64_t, Account> accounts;
  for (Account& a : list_accounts(db)) accounts.emplace(a.id, std::move(a));
  std::vector<Folder> folders;
  for (std::int64_t id : job.folder_ids) {
    if (auto f = load_folder(db, id)) folders.push_back(std::move(*f));
  }
  Counters c;
  for (const Folder& f : folders) c.total += static_cast<std::uint64_t>(count_messages(db, f.id));

  const fs::path export_dir = unique_path(job.destination / ("Quillstork export " + local_date_today()));
  for (const Folder& folder : folders) {
    auto account = accounts.find(folder.account_id);
    if (account == accounts.end()) continue;
    const std::vector<std::string> parts = export_name_parts(account->second.name, folder);
    std::string label;
    for (size_t i = 1; i < parts.size(); ++i) label += (i > 1 ? " \u203a " : "") + parts[i];
    if (job.eml) {
      export_eml(job, db, folder, export_dir, parts, label, c, progress);
    } else {
      export_mbox(job, db, folder, export_dir, parts, label, c, progress);
    }
  }
  return nlohmann::json{{"folder", to_valid_utf8(export_dir.string())},
                        {"folders", folders.size()},
                        {"messages", c.handled - c.missing},
                        {"missing", c.missing}};
}

void start_export_job(ExportJob job, JobEventSink sink) {
  start_job("export", [job = std::move(job), sink = std::move(sink)] {
    JobProgress progress(sink);
    run_job_body(progress, [&] { return export_folders(job, progress); });
  });
}

}  // namespace qs
