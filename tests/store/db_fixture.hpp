// A fresh encrypted store with the full schema, for the database tests.
#pragma once

#include <string>

#include "store/db.hpp"
#include "store/schema.hpp"
#include "store/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace qs::test {

// A fixed raw store key (bytes 0..31).
inline std::string fixed_store_key() {
  std::string key(32, '\0');
  for (int i = 0; i < 32; ++i) key[i] = static_cast<char>(i);
  return key;
}

struct TestStore {
  TempDir dir;
  Db db;
  TestStore() : db(open_database_with_store_key(dir / "quillstork.db", kWorkerCacheKib, fixed_store_key())) {
    apply_schema(db);
  }
  std::filesystem::path path() const { return dir.path() / "quillstork.db"; }
};

// The one integer a query answers.
inline std::int64_t query_int(Db& db, const std::string& sql) {
  Stmt st = db.prepare(sql);
  if (!st.step()) return -1;
  return st.get_i64(0);
}

inline std::string query_text(Db& db, const std::string& sql) {
  Stmt st = db.prepare(sql);
  if (!st.step()) return "<no row>";
  return st.get_text(0);
}

}  // namespace qs::test
