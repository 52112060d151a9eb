// A data directory in the test keyring that holds a real store (store key, store.json, keys.json,
// an encrypted database with a few rows) and whose store key can then be lost, leaving it locked
// the way a reinstalled system finds it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "store/db.hpp"
#include "store/file_key_cache.hpp"
#include "store/keyring_env.hpp"
#include "store/schema.hpp"
#include "store/sqlite.hpp"
#include "store/store_key.hpp"
#include "store/unlock.hpp"
#include "store/unlock_state.hpp"
#include "util/app_error.hpp"

namespace qs::test {

class LockedStoreTest : public KeyringTest {
 protected:
  void SetUp() override {
    KeyringTest::SetUp();
    set_unlock_state({});  // process-wide: an encryption in a test before would refuse this one's unlock
    open_key_set(dir());
    store_key_ = read_store_key().value();
    recovery_key_ = read_secret(kRecoveryKeyUser).value();
    Db db = open_database(db_path(), kWorkerCacheKib);
    apply_schema(db);
    sql_execute(db, "INSERT INTO settings(key, value) VALUES('a', '1'), ('b', '2')");
    sql_execute(db, "INSERT INTO ops(account_id, payload) VALUES(1, '{}')");
  }

  // What a start on a reinstalled system finds: no store key, the load failure cached.
  void lose_store_key() {
    delete_key_credential(kStoreKeyUser);
    try {
      open_key_set(dir());
      ADD_FAILURE() << "the store should be locked";
    } catch (const AppError&) {
    }
  }

  std::filesystem::path db_path() const { return dir() / "quillstork.db"; }

  // A start routine that only counts its runs and answers `start_error`.
  RunStart counting_start() {
    return [this]() -> std::optional<std::string> {
      ++starts_;
      return start_error_;
    };
  }

  StoreKey store_key_{};
  std::string recovery_key_;
  std::atomic<int> starts_{0};
  std::optional<std::string> start_error_;
};

// The sentence of the AppError that `fn` throws, or "<no error>".
inline std::string sentence_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace qs::test
