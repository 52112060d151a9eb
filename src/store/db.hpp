// Opening the store's database: the page-encryption key derived from the store key, the test for
// an older unencrypted file, and the connection settings every connection of the program shares.
// Any thread may open a connection; each connection is then used by one thread at a time (the
// shared one only under the AppState lock). Many connections to one file are open at once (WAL).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "store/sqlite.hpp"

namespace qs {

// "quillstork.db" in the data directory.
inline constexpr std::string_view kDatabaseFileName = "quillstork.db";

// Page-cache sizes (KiB): the shared connection of commands and remote requests, and every other.
inline constexpr std::int64_t kSharedCacheKib = 32000;
inline constexpr std::int64_t kWorkerCacheKib = 6000;
// The shared connection's cache while one change of many messages runs (WiderCache).
inline constexpr std::int64_t kLargeChangeCacheKib = 256000;

// The key text "x'" + 64 lower-case hex digits + "'": HMAC-SHA256 of the database-key label under
// the raw 32-byte store key. SQLite3 Multiple Ciphers takes this form as a raw key, with no KDF.
std::string database_key_text(std::string_view raw_store_key);

// True when the file's first 16 bytes are "SQLite format 3\0" (an older, unencrypted store). A file
// that cannot be opened or is shorter than 16 bytes is not plain.
bool is_plain_database(const std::filesystem::path& path);

// The data directory of a database file: its parent folder, "." when the path has none.
std::filesystem::path database_data_dir(const std::filesystem::path& db_path);

// The key text of the data directory's store key, from the file-key cache. A cached failure to
// load the store key is thrown again unchanged, without a new attempt.
std::string database_key(const std::filesystem::path& data_dir);

// Supplies the key text; called only when the file turns out to be encrypted (or new). Its
// AppError (the store key is not available) is passed on unchanged.
using DatabaseKeySource = std::function<std::string()>;

// Opens (creating when missing: encrypted, mode 0600) and prepares one connection: the key and key
// test for an encrypted file, a 15 s busy timeout, WAL, synchronous NORMAL, a page cache of
// `cache_kib` KiB, a 32 MiB journal size limit, secure_delete FAST and the full-text function
// fast_snippet (store/fast_snippet.hpp). Throws AppError: the
// library's error, the key source's error, or store_texts::kCannotReadDatabase when the key does not
// read the file. Nothing stays open on failure.
Db open_database(const std::filesystem::path& path, std::int64_t cache_kib, const DatabaseKeySource& key);

// The same, keyed with database_key() of the file's data directory. Every connection of the
// program is opened this way, except the in-place encryption's own.
Db open_database(const std::filesystem::path& path, std::int64_t cache_kib);

// The same, with the key of a raw 32-byte store key.
Db open_database_with_store_key(const std::filesystem::path& path, std::int64_t cache_kib,
                                std::string_view raw_store_key);

// Widens the connection's page cache to `kib` KiB while it lives, then puts the size it had back
// (pages beyond it are freed). A change of many messages rewrites more index pages than the usual
// cache holds; with room for them it neither writes them out early nor decrypts them again.
// Never narrows a cache set in KiB (as open_database sets it). Throws the library's error when the
// size cannot be set.
class WiderCache {
 public:
  WiderCache(Db& db, std::int64_t kib);
  ~WiderCache();
  WiderCache(const WiderCache&) = delete;
  WiderCache& operator=(const WiderCache&) = delete;

 private:
  Db& db_;
  std::int64_t old_setting_ = 0;  // as PRAGMA cache_size answers it (negative: KiB)
  bool widened_ = false;
};

}  // namespace qs
