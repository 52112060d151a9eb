#include "jobs/restore.hpp"

#include <openssl/crypto.h>

#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "content/reader/pool.hpp"
#include "jobs/backup_format.hpp"
#include "jobs/backup_reader.hpp"
#include "jobs/import.hpp"
#include "jobs/texts.hpp"
#include "store/accounts.hpp"
#include "store/db.hpp"
#include "store/folders.hpp"
#include "store/settings.hpp"
#include "store/store_message.hpp"
#include "store/texts.hpp"
#include "store/txn.hpp"
#include "sync/status.hpp"
#include "sync/texts.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

constexpr std::uint64_t kBatch = 200;

const json::RecordReader<Account>& account_reader() {
  using R = json::RecordReader<Account>;
  static const R reader = R("Account")
                              .required("id", &Account::id)
                              .required("name", &Account::name)
                              .required("email", &Account::email)
                              .required("display_name", &Account::display_name)
                              .required("color", &Account::color)
                              .required("auth_type", &Account::auth_type)
                              .required("username", &Account::username)
                              .required("imap_host", &Account::imap_host)
                              .required("imap_port", &Account::imap_port)
                              .required("imap_security", &Account::imap_security)
                              .required("smtp_host", &Account::smtp_host)
                              .required("smtp_port", &Account::smtp_port)
                              .required("smtp_security", &Account::smtp_security)
                              .required("accept_invalid_certs", &Account::accept_invalid_certs)
                              .required("archive", &Account::archive);
  return reader;
}

// The new account's row as the account form would insert it: sign-in by password, not archive-only.
std::int64_t insert_restored_account(Db& db, const Account& a) {
  return *upsert_account(db, AccountInput{.name = a.name,
                                          .email = a.email,
                                          .display_name = a.display_name,
                                          .color = a.color,
                                          .username = a.username,
                                          .imap_host = a.imap_host,
                                          .imap_port = a.imap_port,
                                          .imap_security = a.imap_security,
                                          .smtp_host = a.smtp_host,
                                          .smtp_port = a.smtp_port,
                                          .smtp_security = a.smtp_security,
                                          .accept_invalid_certs = a.accept_invalid_certs});
}

std::optional<std::int64_t> json_i64(const json::Value* v) {
  if (!v || !v->is_integer()) return std::nullopt;
  return v->as_i64();
}

bool json_bool_or(const json::Value* v, bool fallback) { return v && v->is_bool() ? v->as_bool() : fallback; }

class Restorer {
 public:
  Restorer(const RestoreJob& job, BackupReader& reader, Db& db, JobProgress& progress)
      : job_(job), reader_(reader), db_(db), progress_(progress) {}

  nlohmann::json run() {
    BackupRecord first = reader_.read_record();
    const json::Value* version = first.value.find("version");
    if (first.type != static_cast<std::uint8_t>(BackupRecordType::Metadata) || json_i64(version) != 1) {
      throw AppError(std::string(job_texts::kNotBackup));
    }
    restore_accounts(first.value.find("accounts"));
    restore_settings(first.value.find("settings"));
    restore_folders(first.value.find("folders"));
    first = {};
    restore_messages();
    nlohmann::json added = nlohmann::json::array(), need = nlohmann::json::array();
    for (const auto& n : accounts_added_) added.push_back(n);
    for (const auto& n : need_password_) need.push_back(n);
    return nlohmann::json{{"accounts_added", added},
                          {"already_here", already_here_},
                          {"folders", folder_map_.size()},
                          {"messages", messages_},
                          {"need_password", need}};
  }

 private:
  void restore_accounts(const json::Value* accounts) {
    if (!accounts || !accounts->is_array()) return;
    const std::vector<Account> local = list_accounts(db_);
    for (const json::Value& element : accounts->elements()) {
      Account a;
      try {
        a = account_reader().read(element);
      } catch (const JsonError& e) {
        throw AppError(e.what());
      }
      const Account* match = nullptr;
      for (const Account& l : local) {
        if (iequals_ascii(l.email, a.email)) {
          match = &l;
          break;
        }
      }
      if (match) {
        account_map_[a.id] = match->id;
        continue;
      }
      const std::int64_t id = insert_restored_account(db_, a);
      // A keyring entry left under this id by an earlier store must not sign the new account in.
      account_credential(id).remove();
      if (a.archive) {
        sql_execute(db_, "UPDATE accounts SET archive = 1 WHERE id = ?1", {id});
      } else {
        need_password_.push_back(a.name);
        if (job_.sync) {
          set_sync_status(*job_.sync, id, sync_texts::kStateError,
                          store_texts::no_saved_password(store_texts::kNoMatchingEntry));
        }
      }
      account_map_[a.id] = id;
      accounts_added_.push_back(a.name);
    }
  }

  void restore_settings(const json::Value* settings) {
    if (!settings || !settings->is_object()) return;
    std::vector<const json::Member*> members;
    for (const json::Member& m : settings->members()) members.push_back(&m);
    std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key < b->key; });
    for (const json::Member* m : members) {
      if (!m->value.is_string() || !is_restorable_setting(m->key)) continue;
      if (read_setting(db_, m->key)) continue;
      write_setting(db_, m->key, m->value.as_string());
    }
  }

  void restore_folders(const json::Value* folders) {
    if (!folders || !folders->is_array()) return;
    for (const json::Value& f : folders->elements()) {
      const std::optional<std::int64_t> id = json_i64(f.find("id"));
      const std::optional<std::int64_t> backup_account = json_i64(f.find("account_id"));
      const json::Value* name = f.find("name");
      if (!id || !backup_account || !name || !name->is_string()) continue;
      auto account = account_map_.find(*backup_account);
      if (account == account_map_.end()) continue;
      std::optional<Folder> current;
      std::string level;
      for (std::string_view part : split_name(name->as_string())) {
        level = level.empty() ? std::string(part) : level + "/" + std::string(part);
        std::optional<Folder> found = find_folder_by_path(db_, account->second, std::string(kLocalPathPrefix) + level);
        current = found ? std::move(found) : create_local_folder(db_, account->second, part, current);
      }
      if (!current) throw AppError(std::string(job_texts::kFolderNoName));
      folder_map_[*id] = {account->second, current->id};
    }
  }

  // The name's levels, trimmed as the folder form trims them; blank levels are dropped.
  static std::vector<std::string_view> split_name(std::string_view name) {
    std::vector<std::string_view> parts;
    for (;;) {
      const size_t slash = name.find('/');
      const std::string_view part = trim_unicode(name.substr(0, slash));
      if (!part.empty()) parts.push_back(part);
      if (slash == std::string_view::npos) return parts;
      name.remove_prefix(slash + 1);
    }
  }

  void restore_messages() {
    txn_ = std::make_unique<Txn>(db_);
    for (;;) {
      check_job_cancel();  // unwinding rolls the open batch back, its files with it
      BackupRecord r;
      try {
        r = reader_.read_record();
      } catch (const AppError& e) {
        txn_->commit();
        throw AppError(job_texts::restored_before_damage(e.what(), messages_));
      }
      if (r.type == static_cast<std::uint8_t>(BackupRecordType::Closing)) {
        txn_->commit();
        return;
      }
      if (r.type != static_cast<std::uint8_t>(BackupRecordType::Message)) continue;
      const std::optional<std::int64_t> folder = json_i64(r.value.find("folder"));
      if (!folder) continue;
      auto target = folder_map_.find(*folder);
      if (target == folder_map_.end()) continue;
      try {
        store(r, target->second.first, target->second.second);
      } catch (const ReaderUnavailable&) {
        // Not the backup's fault: what came before it stays, and the message is not stored.
        txn_->commit();
        throw;
      }
      const std::uint64_t n = messages_ + already_here_;
      if (n % kBatch == 0) {
        txn_->commit();
        txn_ = std::make_unique<Txn>(db_);
      }
      progress_.report(reader_.bytes_read(), reader_.total(), std::to_string(n) + " messages");
    }
  }

  void store(BackupRecord& r, std::int64_t account_id, std::int64_t folder_id) {
    auto known = known_ids_.find(folder_id);
    if (known == known_ids_.end()) known = known_ids_.emplace(folder_id, load_folder_message_ids(db_, folder_id)).first;
    // Readers are shared along the messages of one folder.
    if (!run_ || run_folder_ != folder_id) {
      run_.reset();
      run_.emplace();
      run_folder_ = folder_id;
    }
    const ReadingMessage reading("a restored message", r.payload.size(), &*run_);
    std::optional<std::string> id = extract_message_id(r.payload);
    if (id && known->second.contains(*id)) {
      ++already_here_;
      return;
    }
    MessageInput in;
    in.account_id = account_id;
    in.folder_id = folder_id;
    in.arrival = json_i64(r.value.find("date")).value_or(0);
    in.seen = json_bool_or(r.value.find("seen"), true);
    in.flagged = json_bool_or(r.value.find("flagged"), false);
    in.answered = json_bool_or(r.value.find("answered"), false);
    in.raw = std::move(r.payload);
    store_message(*txn_, job_.data_dir, in, &*run_);
    if (id) known->second.insert(std::move(*id));
    ++messages_;
  }

  const RestoreJob& job_;
  BackupReader& reader_;
  Db& db_;
  JobProgress& progress_;
  std::unique_ptr<Txn> txn_;
  std::optional<ReadingRun> run_;  // the messages of one folder share readers
  std::int64_t run_folder_ = 0;
  std::map<std::int64_t, std::int64_t> account_map_;
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> folder_map_;
  std::unordered_map<std::int64_t, std::unordered_set<std::string>> known_ids_;
  std::vector<std::string> accounts_added_, need_password_;
  std::uint64_t messages_ = 0, already_here_ = 0;
};

}  // namespace

nlohmann::json restore_backup(const RestoreJob& job, JobProgress& progress) {
  BackupReader reader(job.backup_path, job.password);
  Db db = open_database(job.db_path, kWorkerCacheKib);
  return Restorer(job, reader, db, progress).run();
}

void start_restore_job(RestoreJob job, std::shared_ptr<const EventSink> events, JobEventSink sink) {
  start_job("restore", [job = std::move(job), events = std::move(events), sink = std::move(sink)]() mutable {
    JobProgress progress(sink);
    run_job_body(
        progress, [&] { return restore_backup(job, progress); },
        [&] {
          if (events) emit_mail_refresh_events(*events);
        });
    OPENSSL_cleanse(job.password.data(), job.password.size());
  });
}

}  // namespace qs
