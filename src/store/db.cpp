#include "store/db.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/fast_snippet.hpp"
#include "store/file_key_cache.hpp"
#include "store/labels.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

constexpr char kPlainHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

// Writes a text as an SQL string literal.
std::string sql_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// Runs one pragma statement to completion; an answer row is ignored.
void run_pragma(Db& db, const std::string& sql) {
  Stmt st = db.prepare(sql);
  while (st.step()) {
  }
}

void check_key(Db& db) {
  try {
    Stmt st = db.prepare("SELECT count(*) FROM sqlite_master");
    if (!st.step()) throw AppError("no row");
    (void)st.get_i64(0);
  } catch (const AppError& e) {
    throw AppError(std::string(store_texts::kCannotReadDatabase), e.what());
  }
}

Db open_prepared(const std::filesystem::path& path, std::int64_t cache_kib, const DatabaseKeySource& key) {
  // The file holds mail: make it private before SQLite creates it with its default mode. SQLite
  // gives the -wal and -shm files the mode of the database file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  Db db = Db::open_file(path);  // closed by its destructor if anything below throws
  // Before the key check: the last connection to close holds the file while it checkpoints, and
  // that wait must not read as a wrong key.
  int rc = sqlite3_busy_timeout(db.raw(), 15000);
  if (rc != SQLITE_OK) throw sqlite_error(db.raw(), rc);
  if (!is_plain_database(path)) {
    std::string text = key();
    std::string pragma = "PRAGMA key = " + sql_quote(text);
    OPENSSL_cleanse(text.data(), text.size());
    try {
      run_pragma(db, pragma);
    } catch (...) {
      OPENSSL_cleanse(pragma.data(), pragma.size());
      throw;
    }
    OPENSSL_cleanse(pragma.data(), pragma.size());
    check_key(db);
  }
  run_pragma(db, "PRAGMA journal_mode = WAL");
  run_pragma(db, "PRAGMA synchronous = NORMAL");
  run_pragma(db, "PRAGMA cache_size = " + std::to_string(-cache_kib));
  run_pragma(db, "PRAGMA journal_size_limit = 33554432");
  // Deleted content is wiped inside pages that are written anyway, but freed pages are not written
  // again just to wipe them: they stay encrypted like everything else in the file (and like the
  // removed message files), and wiping them doubled what full-text index merges write.
  run_pragma(db, "PRAGMA secure_delete = FAST");
  register_fast_snippet(db);
  return db;
}

}  // namespace

std::string database_key_text(std::string_view raw_store_key) {
  if (raw_store_key.size() != 32) internal_fault("the store key is 32 bytes");
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  if (!HMAC(EVP_sha256(), raw_store_key.data(), static_cast<int>(raw_store_key.size()),
            reinterpret_cast<const unsigned char*>(labels::kDatabaseKey.data()), labels::kDatabaseKey.size(), mac,
            &mac_len) ||
      mac_len != 32) {
    internal_fault("HMAC-SHA256 cannot fail");
  }
  std::string text = "x'" + to_hex(mac, mac_len) + "'";
  OPENSSL_cleanse(mac, sizeof mac);
  return text;
}

std::string database_key(const std::filesystem::path& data_dir) {
  std::shared_ptr<const StoreKeys> keys = file_key_for(data_dir);
  return database_key_text(std::string_view(reinterpret_cast<const char*>(keys->raw.data()), keys->raw.size()));
}

bool is_plain_database(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[16];
  size_t got = 0;
  while (got < sizeof head) {
    ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == sizeof head && std::memcmp(head, kPlainHeader, sizeof head) == 0;
}

std::filesystem::path database_data_dir(const std::filesystem::path& db_path) {
  std::filesystem::path parent = db_path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

Db open_database(const std::filesystem::path& path, std::int64_t cache_kib, const DatabaseKeySource& key) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(path, ec) || ec;
  try {
    return open_prepared(path, cache_kib, key);
  } catch (...) {
    // A failed first open must not leave an empty file behind: the key loader would take it for
    // encrypted mail and lock the directory.
    if (!existed && std::filesystem::file_size(path, ec) == 0 && !ec) std::filesystem::remove(path, ec);
    throw;
  }
}

Db open_database(const std::filesystem::path& path, std::int64_t cache_kib) {
  return open_database(path, cache_kib, [&path] { return database_key(database_data_dir(path)); });
}

Db open_database_with_store_key(const std::filesystem::path& path, std::int64_t cache_kib,
                                std::string_view raw_store_key) {
  return open_database(path, cache_kib, [raw_store_key] { return database_key_text(raw_store_key); });
}

WiderCache::WiderCache(Db& db, std::int64_t kib) : db_(db) {
  Stmt st = db.prepare("PRAGMA cache_size");
  if (!st.step()) return;
  old_setting_ = st.get_i64(0);
  // The program sets sizes in KiB (negative); a size in pages is only ever widened.
  if (old_setting_ < 0 && -old_setting_ >= kib) return;
  run_pragma(db, "PRAGMA cache_size = " + std::to_string(-kib));
  widened_ = true;
}

WiderCache::~WiderCache() {
  if (!widened_) return;
  try {
    run_pragma(db_, "PRAGMA cache_size = " + std::to_string(old_setting_));
  } catch (...) {
    // The wider cache stays until the connection closes: more memory, nothing wrong.
  }
}

}  // namespace qs
