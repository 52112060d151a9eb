// A thin C++ face on one SQLite connection: prepared statements, a statement cache for fixed SQL
// text, and the two execution helpers every store query uses.
// A Db is used by one thread at a time: the shared connection is guarded by AppState's mutex;
// every worker thread opens its own. Database failures throw AppError with SQLite's message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qs {

class AppError;

// One positional parameter: NULL, an integer, a text, or a blob.
struct SqlBlob {
  std::string_view bytes;
};
using SqlValue = std::variant<std::nullptr_t, std::int64_t, std::string_view, SqlBlob>;

class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Stmt(Stmt&& o) noexcept;
  Stmt& operator=(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  // Parameters are numbered from 1. Text and blob values are copied by SQLite.
  Stmt& bind(int idx, std::int64_t v);
  Stmt& bind(int idx, int v) { return bind(idx, static_cast<std::int64_t>(v)); }
  Stmt& bind(int idx, bool v) { return bind(idx, static_cast<std::int64_t>(v ? 1 : 0)); }
  Stmt& bind(int idx, std::string_view v);  // bound with its length: NUL bytes are kept
  Stmt& bind(int idx, const std::string& v) { return bind(idx, std::string_view(v)); }
  Stmt& bind(int idx, const char* v) { return bind(idx, std::string_view(v)); }
  Stmt& bind_blob(int idx, std::string_view v);
  Stmt& bind_null(int idx);
  Stmt& bind(int idx, std::nullptr_t) { return bind_null(idx); }
  Stmt& bind(int idx, const std::optional<std::int64_t>& v) { return v ? bind(idx, *v) : bind_null(idx); }
  Stmt& bind(int idx, const std::optional<std::string>& v) { return v ? bind(idx, *v) : bind_null(idx); }
  Stmt& bind_value(int idx, const SqlValue& v);
  int param_count() const;

  // Steps once: true when a row is ready, false at the end. Throws on an error.
  bool step();
  void reset();  // also clears the bindings

  int column_count() const;
  bool is_null(int col) const;
  std::int64_t get_i64(int col) const;
  double get_double(int col) const;
  std::string get_text(int col) const;  // NULL reads as ""
  std::optional<std::string> get_opt_text(int col) const;
  std::optional<std::int64_t> get_opt_i64(int col) const;
  std::string_view get_blob(int col) const;  // valid until the next step or reset
  std::string column_name(int col) const;

  sqlite3_stmt* raw() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  void check(int rc) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a cached statement however its use ends: a statement left mid-way keeps the connection's
// read snapshot open, and the connection would stop seeing other connections' commits.
struct ResetOnExit {
  Stmt& st;
  ~ResetOnExit() { st.reset(); }
};

class Db {
 public:
  // Opens (creating when missing) a database file; nothing else is configured here.
  static Db open_file(const std::filesystem::path& path);
  Db() = default;
  Db(Db&& o) noexcept;
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // A new statement for variable SQL text (id lists written into the text).
  Stmt prepare(std::string_view sql);
  // The cached statement for fixed SQL text; reset and unbound, ready to bind. At most
  // kCacheCapacity statements are kept; the least recently used one that is not running is dropped.
  // REQUIRES: the returned reference is finished with before the same text is asked for again, and
  // is not kept across more than kCacheCapacity other cached() calls.
  Stmt& cached(const std::string& sql);
  static constexpr size_t kCacheCapacity = 48;
  // Runs a batch of statements separated by ";" (schema, pragmas without results).
  void exec_batch(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // Moves with every commit of another connection to the store (not with this one's own).
  std::int64_t data_version();
  // Writes the pages the open transaction has changed so far to the log ahead of its commit, which
  // then writes only what changes after. Until that commit they count for nothing (a rollback or a
  // crash drops them). Throws AppError.
  void write_changed_pages();
  // Forgets cached statements (needed before closing or after a rekey).
  void clear_cache();
  void close();

  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  struct CacheEntry {
    std::unique_ptr<Stmt> stmt;
    std::uint64_t last_use = 0;
  };
  std::unordered_map<std::string, CacheEntry> cache_;
  std::uint64_t use_clock_ = 0;
};

// Prepares (from the cache), binds in order as ?1, ?2 ..., runs to completion and returns the
// number of changed rows. A statement that yields a row, a parameter count that does not match
// the statement, and any library error throw AppError.
std::int64_t sql_execute(Db& db, const std::string& sql, std::initializer_list<SqlValue> params = {});
// Steps an already bound statement to its end; returns the changed rows; resets it afterwards.
std::int64_t execute_bound(Db& db, Stmt& stmt);

// Writes ids as "1,2,3" for an IN (...) list; ids are numbers, never bound.
std::string sql_id_list(const std::vector<std::int64_t>& ids, size_t begin = 0, size_t end = SIZE_MAX);

// The AppError for a failed SQLite call on `db`.
AppError sqlite_error(sqlite3* db, int rc);

}  // namespace qs
