#include "store/sqlite.hpp"

#include <sqlite3.h>

#include "util/app_error.hpp"

namespace qs {

AppError sqlite_error(sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  if (db && sqlite3_errcode(db) != rc && (rc & 0xFF) != (sqlite3_errcode(db) & 0xFF)) msg = sqlite3_errstr(rc);
  return AppError(msg ? msg : "database error");
}

Stmt::Stmt(Stmt&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
Stmt& Stmt::operator=(Stmt&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = o.stmt_;
    o.stmt_ = nullptr;
  }
  return *this;
}
Stmt::~Stmt() {
  if (stmt_) sqlite3_finalize(stmt_);
}

void Stmt::check(int rc) const {
  if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
}

Stmt& Stmt::bind(int idx, std::int64_t v) {
  check(sqlite3_bind_int64(stmt_, idx, v));
  return *this;
}
Stmt& Stmt::bind(int idx, std::string_view v) {
  check(sqlite3_bind_text64(stmt_, idx, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Stmt& Stmt::bind_blob(int idx, std::string_view v) {
  check(sqlite3_bind_blob64(stmt_, idx, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT));
  return *this;
}
Stmt& Stmt::bind_null(int idx) {
  check(sqlite3_bind_null(stmt_, idx));
  return *this;
}
Stmt& Stmt::bind_value(int idx, const SqlValue& v) {
  if (std::holds_alternative<std::nullptr_t>(v)) return bind_null(idx);
  if (auto* i = std::get_if<std::int64_t>(&v)) return bind(idx, *i);
  if (auto* s = std::get_if<std::string_view>(&v)) return bind(idx, *s);
  return bind_blob(idx, std::get<SqlBlob>(v).bytes);
}
int Stmt::param_count() const { return sqlite3_bind_parameter_count(stmt_); }

bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  AppError err = sqlite_error(db_, rc);
  sqlite3_reset(stmt_);
  throw err;
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Stmt::column_count() const { return sqlite3_column_count(stmt_); }
bool Stmt::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
std::int64_t Stmt::get_i64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Stmt::get_double(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Stmt::get_text(int col) const {
  const auto* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}
std::optional<std::string> Stmt::get_opt_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_text(col);
}
std::optional<std::int64_t> Stmt::get_opt_i64(int col) const {
  if (is_null(col)) return std::nullopt;
  return get_i64(col);
}
std::string_view Stmt::get_blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}
std::string Stmt::column_name(int col) const {
  const char* n = sqlite3_column_name(stmt_, col);
  return n ? n : "";
}

Db Db::open_file(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    AppError err = sqlite_error(db, rc);
    sqlite3_close_v2(db);
    throw err;
  }
  sqlite3_extended_result_codes(db, 1);
  return Db(db);
}

Db::Db(Db&& o) noexcept : db_(o.db_), cache_(std::move(o.cache_)) { o.db_ = nullptr; }
Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    o.db_ = nullptr;
  }
  return *this;
}
Db::~Db() { close(); }

void Db::close() {
  cache_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Db::clear_cache() { cache_.clear(); }

Stmt Db::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
  return Stmt(db_, st);
}

Stmt& Db::cached(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
    if (cache_.size() >= kCacheCapacity) {
      auto victim = cache_.end();
      for (auto c = cache_.begin(); c != cache_.end(); ++c) {
        if (sqlite3_stmt_busy(c->second.stmt->raw())) continue;
        if (victim == cache_.end() || c->second.last_use < victim->second.last_use) victim = c;
      }
      if (victim != cache_.end()) cache_.erase(victim);
    }
    it = cache_.emplace(sql, CacheEntry{std::make_unique<Stmt>(db_, st), 0}).first;
  } else {
    it->second.stmt->reset();
  }
  it->second.last_use = ++use_clock_;
  return *it->second.stmt;
}

void Db::exec_batch(std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw AppError(msg);
  }
}

std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Db::changes() const { return sqlite3_changes64(db_); }

std::int64_t Db::data_version() {
  Stmt& st = cached("PRAGMA data_version");
  ResetOnExit reset{st};
  st.step();
  return st.get_i64(0);
}

void Db::write_changed_pages() {
  const int rc = sqlite3_db_cacheflush(db_);
  if (rc != SQLITE_OK) throw sqlite_error(db_, rc);
}

std::int64_t execute_bound(Db& db, Stmt& stmt) {
  bool row;
  try {
    row = stmt.step();
  } catch (...) {
    stmt.reset();
    throw;
  }
  stmt.reset();
  if (row) throw AppError("Execute returned results - did you mean to call query?");
  return db.changes();
}

std::int64_t sql_execute(Db& db, const std::string& sql, std::initializer_list<SqlValue> params) {
  Stmt& st = db.cached(sql);
  if (static_cast<size_t>(st.param_count()) != params.size())
    throw AppError("Wrong number of parameters passed to query. Got " + std::to_string(params.size()) + ", needed " +
                   std::to_string(st.param_count()));
  int i = 1;
  for (const auto& p : params) st.bind_value(i++, p);
  return execute_bound(db, st);
}

std::string sql_id_list(const std::vector<std::int64_t>& ids, size_t begin, size_t end) {
  std::string out;
  if (end > ids.size()) end = ids.size();
  for (size_t i = begin; i < end; ++i) {
    if (i > begin) out += ',';
    out += std::to_string(ids[i]);
  }
  return out;
}

}  // namespace qs
