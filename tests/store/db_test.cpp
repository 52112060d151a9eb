#include "store/db.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "store/db_fixture.hpp"
#include "store/file_key_cache.hpp"
#include "store/schema.hpp"
#include "store/store_key.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"

namespace qs {
namespace {

using test::fixed_store_key;
using test::query_int;
using test::query_text;
using test::TempDir;

void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string first_bytes(const std::filesystem::path& p, size_t n) {
  std::ifstream in(p, std::ios::binary);
  std::string out(n, '\0');
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

DatabaseKeySource never_asked() {
  return []() -> std::string { throw std::logic_error("the key was asked for a plain file"); };
}

// Pins the derivation label: a changed label would lock every existing store out.
TEST(DatabaseKey, GoldenVectors) {
  struct Case {
    const char* name;
    std::string key;
    std::string text;
  };
  const Case cases[] = {
      {"bytes 0..31", fixed_store_key(), "x'83be53b21de6aa61e76c8f0aa1e076f3735b815a84fdd4e510dad0c232c1e6c2'"},
      {"all 0xff", std::string(32, '\xff'), "x'cbd986bd0b9eaa903dc9161aaabd0c3711277dc38a2e7786020e78d3641d1b32'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(database_key_text(c.key), c.text);
    EXPECT_EQ(database_key_text(c.key).size(), 67u);
  }
}

TEST(OpenDatabase, NewFileIsEncryptedAndReopensWithItsKey) {
  TempDir dir;
  const auto path = dir / "quillstork.db";
  {
    Db db = open_database_with_store_key(path, kSharedCacheKib, fixed_store_key());
    EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_master"), 0);
    apply_schema(db);
    sql_execute(db, "INSERT INTO settings(key, value) VALUES('k', 'a secret value')");
    db.exec_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const std::string head = first_bytes(path, 16);
  ASSERT_EQ(head.size(), 16u);
  EXPECT_NE(head, std::string("SQLite format 3\0", 16));
  EXPECT_FALSE(is_plain_database(path));
  {
    std::ifstream in(path, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("a secret value"), std::string::npos);
    EXPECT_EQ(all.find("CREATE TABLE"), std::string::npos);
  }
  Db again = open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key());
  EXPECT_EQ(query_text(again, "SELECT value FROM settings WHERE key = 'k'"), "a secret value");
  // Without the key the file is not a database at all.
  Db bare = Db::open_file(path);
  EXPECT_THROW(query_int(bare, "SELECT count(*) FROM sqlite_master"), AppError);
}

TEST(OpenDatabase, KeyThatCannotReadTheFileGivesOneSentence) {
  struct Case {
    const char* name;
    void (*make)(const std::filesystem::path&);
  };
  const Case cases[] = {
      {"made with another store key",
       [](const std::filesystem::path& p) {
         Db db = open_database_with_store_key(p, kWorkerCacheKib, std::string(32, '\x42'));
         apply_schema(db);
       }},
      {"damaged file",
       [](const std::filesystem::path& p) {
         std::string junk(8192, '\0');
         for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 131 + 7);
         write_bytes(p, junk);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "quillstork.db";
    c.make(path);
    try {
      open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key());
      ADD_FAILURE() << "opened";
    } catch (const AppError& e) {
      EXPECT_EQ(std::string(e.what()), store_texts::kCannotReadDatabase);
    }
  }
}

TEST(OpenDatabase, KeySourceFailureIsPassedOnUnchanged) {
  TempDir dir;
  try {
    open_database(dir / "quillstork.db", kWorkerCacheKib, []() -> std::string { throw AppError("no key here"); });
    ADD_FAILURE() << "opened";
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "no key here");
  }
  // Nothing is left behind that a later key load could take for stored mail.
  EXPECT_FALSE(std::filesystem::exists(dir / "quillstork.db"));
}

TEST(OpenDatabase, FilesArePrivate) {
  TempDir dir;
  Db db = open_database_with_store_key(dir / "quillstork.db", kWorkerCacheKib, fixed_store_key());
  apply_schema(db);
  for (const char* name : {"quillstork.db", "quillstork.db-wal", "quillstork.db-shm"}) {
    const auto perms = std::filesystem::status(dir / name).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << name;
  }
}

TEST(OpenDatabase, PlainFileOpensWithoutKey) {
  TempDir dir;
  const auto path = dir / "quillstork.db";
  {
    Db plain = Db::open_file(path);
    plain.exec_batch(
        "CREATE TABLE settings(key TEXT PRIMARY KEY, value TEXT NOT NULL);"
        "INSERT INTO settings VALUES('old', 'store')");
  }
  ASSERT_TRUE(is_plain_database(path));
  Db db = open_database(path, kWorkerCacheKib, never_asked());
  EXPECT_EQ(query_text(db, "SELECT value FROM settings"), "store");
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
}

TEST(OpenDatabase, ConnectionSettings) {
  TempDir dir;
  Db db = open_database_with_store_key(dir / "quillstork.db", 32000, fixed_store_key());
  struct Case {
    const char* pragma;
    std::string want;
  };
  const Case cases[] = {
      {"PRAGMA journal_mode", "wal"},   {"PRAGMA synchronous", "1"},  // NORMAL
      {"PRAGMA cache_size", "-32000"},  {"PRAGMA journal_size_limit", "33554432"},
      {"PRAGMA busy_timeout", "15000"}, {"PRAGMA secure_delete", "2"},  // FAST
  };
  for (const Case& c : cases) EXPECT_EQ(query_text(db, c.pragma), c.want) << c.pragma;
}

TEST(WiderCache, WidensForItsLifeAndNeverNarrows) {
  TempDir dir;
  Db db = open_database_with_store_key(dir / "quillstork.db", kSharedCacheKib, fixed_store_key());
  {
    WiderCache wider(db, kLargeChangeCacheKib);
    EXPECT_EQ(query_text(db, "PRAGMA cache_size"), std::to_string(-kLargeChangeCacheKib));
    WiderCache narrower(db, kWorkerCacheKib);
    EXPECT_EQ(query_text(db, "PRAGMA cache_size"), std::to_string(-kLargeChangeCacheKib));
  }
  EXPECT_EQ(query_text(db, "PRAGMA cache_size"), "-32000");
  // A size in pages is always widened.
  sql_execute(db, "PRAGMA cache_size = 100");
  {
    WiderCache wider(db, 1000);
    EXPECT_EQ(query_text(db, "PRAGMA cache_size"), "-1000");
  }
  EXPECT_EQ(query_text(db, "PRAGMA cache_size"), "100");
}

TEST(OpenDatabase, TwoConnectionsShareTheFile) {
  TempDir dir;
  const auto path = dir / "quillstork.db";
  Db a = open_database_with_store_key(path, kSharedCacheKib, fixed_store_key());
  apply_schema(a);
  Db b = open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key());
  sql_execute(a, "INSERT INTO settings(key, value) VALUES('from', 'a')");
  EXPECT_EQ(query_text(b, "SELECT value FROM settings WHERE key = 'from'"), "a");
}

// A connection that holds the file for a moment (as the last one to close does while it
// checkpoints) makes an opening wait, not report a wrong key.
TEST(OpenDatabase, AnOpeningWaitsForAConnectionHoldingTheFile) {
  TempDir dir;
  const auto path = dir / "quillstork.db";
  Db holder = open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key());
  apply_schema(holder);
  (void)query_text(holder, "PRAGMA locking_mode = EXCLUSIVE");
  sql_execute(holder, "INSERT INTO settings(key, value) VALUES('held', '1')");  // takes the lock
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)query_text(holder, "PRAGMA locking_mode = NORMAL");
    (void)query_text(holder, "SELECT value FROM settings WHERE key = 'held'");  // lets the lock go
  });
  Db opened;
  EXPECT_NO_THROW(opened = open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key()));
  release.join();
  EXPECT_EQ(query_text(opened, "SELECT value FROM settings WHERE key = 'held'"), "1");
}

// Runs inside the private keyring of tests/support/with_keyring.sh, under the test service.
TEST(OpenDatabase, KeyedFromTheDataDirectorysStoreKey) {
  setenv("QUILLSTORK_DATA_DIR", "", 1);
  TempDir dir;
  const auto owned = dir / "owned";
  open_key_set(owned);
  const std::optional<StoreKey> kept = read_store_key();
  ASSERT_TRUE(kept);
  const std::string raw(reinterpret_cast<const char*>(kept->data()), kept->size());
  EXPECT_EQ(database_key(owned), database_key_text(raw));
  {
    Db db = open_database(owned / "quillstork.db", kSharedCacheKib);
    apply_schema(db);
  }
  EXPECT_FALSE(is_plain_database(owned / "quillstork.db"));
  EXPECT_NO_THROW(open_database_with_store_key(owned / "quillstork.db", kWorkerCacheKib, raw));

  // The same store elsewhere after its key left the keyring: the loader's sentence, unchanged.
  const auto locked = dir / "locked";
  std::filesystem::create_directory(locked);
  for (const char* name : {"store.json", "keys.json", "quillstork.db"})
    std::filesystem::copy_file(owned / name, locked / name);
  delete_key_credential(kStoreKeyUser);
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      open_database(locked / "quillstork.db", kWorkerCacheKib);
      ADD_FAILURE() << "opened without a key";
    } catch (const AppError& e) {
      EXPECT_EQ(std::string(e.what()), store_texts::kKeyMissing);
    }
  }
  unsetenv("QUILLSTORK_DATA_DIR");
}

TEST(IsPlainDatabase, ReadsExactlyTheHeader) {
  const std::string header("SQLite format 3\0", 16);
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nullopt: no file
    bool plain;
  };
  const Case cases[] = {
      {"no file", std::nullopt, false},
      {"empty file", std::string(), false},
      {"15 bytes of the header", header.substr(0, 15), false},
      {"header alone", header, true},
      {"header and a page", header + std::string(4080, 'x'), true},
      {"last header byte not zero", header.substr(0, 15) + " ", false},
      {"lower-case header", std::string("sqlite format 3\0", 16), false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = dir / "quillstork.db";
    if (c.bytes) write_bytes(path, *c.bytes);
    EXPECT_EQ(is_plain_database(path), c.plain) << c.name;
  }
  TempDir dir;
  EXPECT_FALSE(is_plain_database(dir.path())) << "a directory";
}

TEST(DatabaseDataDir, IsTheParentFolder) {
  EXPECT_EQ(database_data_dir("quillstork.db"), std::filesystem::path("."));
  EXPECT_EQ(database_data_dir("data/quillstork.db"), std::filesystem::path("data"));
  EXPECT_EQ(database_data_dir("/home/u/Quillstork/quillstork.db"), std::filesystem::path("/home/u/Quillstork"));
}

}  // namespace
}  // namespace qs
