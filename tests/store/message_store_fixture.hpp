// A data directory with a real key set (made in the test keyring), its encrypted database with the
// full schema, and helpers to add folders and raw message rows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "store/db.hpp"
#include "store/file_key_cache.hpp"
#include "store/keyring_env.hpp"
#include "store/schema.hpp"
#include "store/sqlite.hpp"
#include "util/app_error.hpp"

namespace qs::test {

class MessageStoreTest : public KeyringTest {
 protected:
  void SetUp() override {
    KeyringTest::SetUp();
    file_key_for(dir());  // starts a new store: key in the keyring, store.json, keys.json
    db_ = open_database(dir() / "quillstork.db", kWorkerCacheKib);
    apply_schema(db_);
  }
  void TearDown() override {
    db_.close();
    KeyringTest::TearDown();
  }

  std::int64_t add_folder(std::int64_t account, const std::string& path, const std::string& role = "") {
    sql_execute(db_, "INSERT INTO folders(account_id, path, name, role) VALUES(?1, ?2, ?2, ?3)",
                {account, std::string_view(path), std::string_view(role)});
    return db_.last_insert_rowid();
  }

  std::int64_t count(const std::string& sql) {
    Stmt st = db_.prepare(sql);
    return st.step() ? st.get_i64(0) : -1;
  }

  Db db_;
};

inline std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e.what();
  }
  return "<no error>";
}

// Every file below `root` whose name ends with `suffix`.
inline size_t count_files(const std::filesystem::path& root, const std::string& suffix) {
  size_t n = 0;
  std::error_code ec;
  if (!std::filesystem::exists(root, ec)) return 0;
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      ++n;
  }
  return n;
}

}  // namespace qs::test
