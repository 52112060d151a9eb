#include "store/encrypt_db.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "store/db.hpp"
#include "store/encryption_status.hpp"
#include "store/texts.hpp"
#include "store/unlock_state.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"

namespace qs {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCountedTables[] = {"accounts", "folders",  "messages",      "msg_fts",
                                          "ops",      "settings", "remote_devices"};

// A database file name with its extension "db" replaced: "quillstork.db" + ".encrypting" etc.
fs::path sibling(const fs::path& db_path, const char* suffix) { return fs::path(db_path.native() + suffix); }

bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

void remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

// The key as an SQL text value; wiped by its holder.
struct KeyPragma {
  std::string sql;
  KeyPragma(const char* name, const std::string& key) {
    sql = std::string("PRAGMA ") + name + " = '";
    for (char c : key) {
      if (c == '\'') sql += '\'';
      sql += c;
    }
    sql += '\'';
  }
  ~KeyPragma() { OPENSSL_cleanse(sql.data(), sql.size()); }
};

void run_pragma(Db& db, const std::string& sql) {
  Stmt st = db.prepare(sql);
  while (st.step()) {
  }
}

std::string first_row_text(Db& db, const std::string& sql) {
  Stmt st = db.prepare(sql);
  if (!st.step()) throw AppError(std::string(store_texts::kNoRows));
  return st.get_text(0);
}

// Checkpoints the log into the file, takes the counts and leaves the whole database in one file.
std::vector<std::int64_t> prepare_plain_file(const fs::path& db_path) {
  Db db = Db::open_file(db_path);
  int rc = sqlite3_busy_timeout(db.raw(), 15000);
  if (rc != SQLITE_OK) throw sqlite_error(db.raw(), rc);
  (void)first_row_text(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  std::vector<std::int64_t> counts = row_counts(db);
  run_pragma(db, "PRAGMA journal_mode = DELETE");
  return counts;
}

// Moves the encrypted copy in place of the plain file. Throws the rename error that matters.
void swap_in_copy(const fs::path& db_path, const fs::path& copy_path) {
  const fs::path plain_path = sibling(db_path, ".plain");
  if (::rename(db_path.c_str(), plain_path.c_str()) != 0) throw errno_error(errno);
  if (::rename(copy_path.c_str(), db_path.c_str()) != 0) {
    int err = errno;
    (void)::rename(plain_path.c_str(), db_path.c_str());
    throw errno_error(err);
  }
  remove_quietly(plain_path);
  sync_directory(database_data_dir(db_path));
}

void encrypt_files(const fs::path& db_path) {
  std::string key = database_key(database_data_dir(db_path));
  struct Wipe {
    std::string& s;
    ~Wipe() { OPENSSL_cleanse(s.data(), s.size()); }
  } wipe{key};

  const fs::path copy_path = sibling(db_path, ".encrypting");
  remove_quietly(copy_path);
  std::vector<std::int64_t> before = prepare_plain_file(db_path);
  try {
    encrypt_database_copy(db_path, copy_path, key, before);
  } catch (...) {
    remove_quietly(copy_path);
    remove_quietly(sibling(db_path, ".encrypting-wal"));
    remove_quietly(sibling(db_path, ".encrypting-shm"));
    throw;
  }
  remove_quietly(sibling(db_path, "-wal"));
  remove_quietly(sibling(db_path, "-shm"));
  swap_in_copy(db_path, copy_path);
}

}  // namespace

std::vector<std::int64_t> row_counts(Db& db) {
  std::vector<std::int64_t> counts;
  for (const char* table : kCountedTables) {
    Stmt exists = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
    exists.bind(1, table);
    if (!exists.step() || exists.get_i64(0) <= 0) {
      counts.push_back(-1);
      continue;
    }
    Stmt count = db.prepare(std::string("SELECT count(*) FROM ") + table);
    if (!count.step()) throw AppError(std::string(store_texts::kNoRows));
    counts.push_back(count.get_i64(0));
  }
  return counts;
}

std::string format_counts(const std::vector<std::int64_t>& counts) {
  std::string out = "[";
  for (size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(counts[i]);
  }
  return out + "]";
}

namespace {

// Copies the store's file (a new copy 0600), neither descriptor left to a process started meanwhile,
// as std::filesystem::copy_file would.
void copy_store_file(const fs::path& from, const fs::path& to) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) throw errno_error(errno);
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.fd < 0) throw errno_error(errno);
  std::string buf(1 << 20, '\0');
  for (;;) {
    ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw errno_error(errno);
    if (n == 0) return;
    if (int err = write_all_to_fd(out.fd, std::string_view(buf.data(), static_cast<size_t>(n)))) throw errno_error(err);
  }
}

}  // namespace

void encrypt_database_copy(const fs::path& db_path, const fs::path& copy_path, const std::string& key,
                           const std::vector<std::int64_t>& before) {
  copy_store_file(db_path, copy_path);
  std::error_code ec;
  // An older copy keeps its mode; the encrypted store is private.
  fs::permissions(copy_path, fs::perms::owner_read | fs::perms::owner_write, ec);

  {
    Db db = Db::open_file(copy_path);
    run_pragma(db, "PRAGMA journal_mode = DELETE");
    KeyPragma rekey("rekey", key);
    run_pragma(db, rekey.sql);
    run_pragma(db, "PRAGMA journal_mode = WAL");
  }
  if (is_plain_database(copy_path)) throw AppError(std::string(store_texts::kCopyNotEncrypted));

  Db db = Db::open_file(copy_path);
  {
    KeyPragma keyed("key", key);
    run_pragma(db, keyed.sql);
  }
  std::vector<std::int64_t> after = row_counts(db);
  if (after != before) throw AppError(store_texts::copy_mismatch(format_counts(before), format_counts(after)));
  std::string check = first_row_text(db, "PRAGMA quick_check");
  if (check != "ok") throw AppError(store_texts::copy_check_failed(check));
}

void encrypt_database_in_place(const fs::path& data_dir, const RunStart& run_start) {
  const fs::path db_path = data_dir / kDatabaseFileName;
  try {
    encrypt_files(db_path);
  } catch (const std::exception& e) {
    set_encryption_status(store_texts::encryption_failed_status(error_text(e)));
  }
  if (std::optional<std::string> aside = restore_interrupted_swap(data_dir)) {
    set_unlock_state(store_texts::state_failed(*aside));
    return;
  }
  std::optional<std::string> error;
  try {
    error = run_start();
  } catch (const std::exception& e) {
    error = error_text(e);
  }
  if (error) set_unlock_state(store_texts::state_failed(*error));
}

namespace {

std::atomic<bool> g_job_running{false};

}  // namespace

bool spawn_encrypt_job(fs::path data_dir, RunStart run_start) {
  bool idle = false;
  if (!g_job_running.compare_exchange_strong(idle, true)) return false;
  try {
    std::thread([data_dir = std::move(data_dir), run_start = std::move(run_start)] {
      encrypt_database_in_place(data_dir, run_start);
      g_job_running = false;
    }).detach();
  } catch (...) {
    g_job_running = false;
    throw;
  }
  return true;
}

bool encrypt_job_running() { return g_job_running; }

std::mutex& unlock_operation_mutex() {
  static std::mutex m;
  return m;
}

void refuse_while_encrypting() {
  if (encrypt_job_running() || read_unlock_state() == store_texts::kStateEncrypting) {
    throw AppError(std::string(store_texts::kEncryptingNow));
  }
}

std::optional<std::string> restore_interrupted_swap(const fs::path& data_dir) {
  const fs::path db_path = data_dir / kDatabaseFileName;
  const fs::path plain_path = sibling(db_path, ".plain");
  if (exists_nofollow(db_path) || !exists_nofollow(plain_path)) return std::nullopt;
  if (::rename(plain_path.c_str(), db_path.c_str()) != 0) {
    return store_texts::database_left_aside(error_text(errno_error(errno)));
  }
  sync_directory(data_dir);
  return std::nullopt;
}

}  // namespace qs
