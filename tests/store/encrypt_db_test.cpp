// Encrypting an older store's plain database in place: the rows survive, the working files go, the
// start routine runs after success and after every failure, and an interrupted swap is put right.
#include "store/encrypt_db.hpp"

#include <gtest/gtest.h>

#include "store/encryption_status.hpp"
#include "store/locked_store_fixture.hpp"
#include "store/texts.hpp"
#include "store/unlock_state.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using test::sentence_of;

void pragma(Db& db, const char* sql) {
  Stmt st = db.prepare(sql);
  while (st.step()) {
  }
}

class EncryptInPlace : public test::KeyringTest {
 protected:
  void SetUp() override {
    KeyringTest::SetUp();
    make_plain_store();
    open_key_set(dir());  // a plain database is no encrypted mail: the directory gets its first key
    set_unlock_state("encrypting");
  }

  fs::path db() const { return dir() / "quillstork.db"; }
  fs::path aside(const char* suffix) const { return fs::path(db().native() + suffix); }

  // Known row counts; the last rows stay in the write-ahead log until the job checkpoints them.
  void make_plain_store() {
    Db plain = Db::open_file(db());
    apply_schema(plain);
    pragma(plain, "PRAGMA journal_mode = WAL");
    pragma(plain, "PRAGMA wal_autocheckpoint = 0");
    for (int i = 0; i < 3; ++i)
      sql_execute(plain,
                  "INSERT INTO accounts(name, email, username, imap_host, imap_port, imap_security, smtp_host, "
                  "smtp_port, smtp_security) VALUES('a', 'e', 'u', 'h', 993, 'tls', 'h', 465, 'tls')");
    sql_execute(plain, "INSERT INTO folders(account_id, path, name) VALUES(1, 'INBOX', 'Inbox'), (1, 'Sent', 'Sent')");
    for (int i = 0; i < 50; ++i) {
      sql_execute(plain,
                  "INSERT INTO msg_fts(subject, sender, recipients, body, attachments) VALUES('s', 'f', 't', 'b', '')");
      sql_execute(plain, "INSERT INTO messages(account_id, folder_id, fts_id) VALUES(1, 1, ?1)",
                  {plain.last_insert_rowid()});
    }
    sql_execute(plain, "INSERT INTO settings(key, value) VALUES('index_attachments', '1')");
    // As a crash leaves them: the rows still in the write-ahead log, not yet in the file.
    fs::copy_file(db(), dir() / "crash.db");
    fs::copy_file(aside("-wal"), dir() / "crash.db-wal");
    plain.close();
    fs::rename(dir() / "crash.db", db());
    fs::rename(dir() / "crash.db-wal", aside("-wal"));
  }

  std::vector<std::int64_t> counts_of_encrypted() {
    Db encrypted = open_database(db(), kWorkerCacheKib);
    return row_counts(encrypted);
  }

  RunStart counting_start() {
    return [this]() -> std::optional<std::string> {
      ++starts_;
      plain_at_start_ = is_plain_database(db());
      return start_error_;
    };
  }

  int starts_ = 0;
  bool plain_at_start_ = false;
  std::optional<std::string> start_error_;
};

const std::vector<std::int64_t> kCounts = {3, 2, 50, 50, 0, 1, 0};

TEST_F(EncryptInPlace, EncryptsWithTheSameRowsAndLeavesOnlyTheDatabase) {
  ASSERT_GT(fs::file_size(aside("-wal")), 0u);
  write_file_atomic(aside(".encrypting"), std::string_view("stale copy of an interrupted run"));

  encrypt_database_in_place(dir(), counting_start());

  EXPECT_EQ(starts_, 1);
  EXPECT_FALSE(plain_at_start_);
  EXPECT_EQ(read_encryption_status(), "on");
  EXPECT_EQ(read_unlock_state(), "encrypting");
  for (const char* gone : {".encrypting", ".encrypting-wal", ".encrypting-shm", ".plain"}) {
    EXPECT_FALSE(fs::exists(aside(gone))) << gone;
  }
  EXPECT_EQ(counts_of_encrypted(), kCounts);
  Db encrypted = open_database(db(), kWorkerCacheKib);
  Stmt mode = encrypted.prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode.step());
  EXPECT_EQ(mode.get_text(0), "wal");
  EXPECT_EQ((fs::status(db()).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(EncryptInPlace, AMissingTableCountsAsMinusOneOnBothSides) {
  {
    Db plain = Db::open_file(db());
    sql_execute(plain, "DROP TABLE remote_devices");
  }
  encrypt_database_in_place(dir(), counting_start());
  std::vector<std::int64_t> expected = kCounts;
  expected.back() = -1;
  EXPECT_EQ(counts_of_encrypted(), expected);
  EXPECT_EQ(read_encryption_status(), "on");
}

TEST_F(EncryptInPlace, FailuresKeepThePlainDatabaseAndStillStart) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> arrange;
    std::string status;
  } cases[] = {
      {"no key for the directory", [](const fs::path& d) { cache_key_failure(d, "the saved store key is damaged"); },
       store_texts::encryption_failed_status("the saved store key is damaged")},
      {"the plain file cannot be moved aside",
       [](const fs::path& d) {
         // A folder in the way of the rename to quillstork.db.plain.
         write_file_atomic(d / "quillstork.db.plain" / "x", std::string_view("x"));
       },
       store_texts::encryption_failed_status(io_error_text(std::error_code(EISDIR, std::generic_category())))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_encryption_status("");
    starts_ = 0;
    c.arrange(dir());
    encrypt_database_in_place(dir(), counting_start());
    EXPECT_EQ(read_encryption_status(), c.status);
    EXPECT_EQ(starts_, 1);
    EXPECT_TRUE(plain_at_start_);
    EXPECT_FALSE(fs::exists(aside(".encrypting-wal")));
    Db plain = Db::open_file(db());
    EXPECT_EQ(row_counts(plain), kCounts);
    open_key_set(dir());
  }
}

TEST_F(EncryptInPlace, AFailedStartIsLeftForTheUnlockWindow) {
  start_error_ = "Quillstork cannot read its database with the key it has.";
  encrypt_database_in_place(dir(), counting_start());
  EXPECT_EQ(read_unlock_state(), "failed: " + *start_error_);
}

TEST_F(EncryptInPlace, TheCopyIsCheckedAgainstTheCountsBefore) {
  std::vector<std::int64_t> claimed = kCounts;
  claimed[2] = 51;
  {
    Db plain = Db::open_file(db());
    pragma(plain, "PRAGMA journal_mode = DELETE");
  }
  EXPECT_EQ(sentence_of([&] { encrypt_database_copy(db(), aside(".encrypting"), database_key(dir()), claimed); }),
            "the encrypted copy does not match the original ([3, 2, 51, 50, 0, 1, 0] rows, [3, 2, 50, 50, 0, 1, 0] "
            "after)");
}

TEST_F(EncryptInPlace, AnInterruptedSwapGetsItsDatabaseBack) {
  struct Case {
    const char* name;
    bool db;
    bool plain;
    bool db_after;
    bool plain_after;
  } cases[] = {
      {"moved aside, copy not in place", false, true, true, false},
      {"nothing swapped", true, false, true, false},
      {"both there", true, true, true, true},
      {"no database at all", false, false, false, false},
  };
  const std::string plain_bytes = read_file(db());
  fs::remove(db());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(db());
    fs::remove(aside(".plain"));
    if (c.db) write_file_atomic(db(), std::string_view("encrypted"));
    if (c.plain) write_file_atomic(aside(".plain"), plain_bytes);
    EXPECT_EQ(restore_interrupted_swap(dir()), std::nullopt);
    EXPECT_EQ(fs::exists(db()), c.db_after);
    EXPECT_EQ(fs::exists(aside(".plain")), c.plain_after);
    if (!c.db && c.plain) {
      EXPECT_TRUE(is_plain_database(db()));
    }
  }
}

}  // namespace
}  // namespace qs
