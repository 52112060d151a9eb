#include "store/delete.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "store/message_files.hpp"
#include "store/message_store_fixture.hpp"
#include "store/texts.hpp"
#include "store/txn.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using test::count_files;
using test::error_of;

// Records the text of every statement the connection starts while it lives.
class StatementLog {
 public:
  explicit StatementLog(Db& db) : db_(db) {
    sqlite3_trace_v2(db_.raw(), SQLITE_TRACE_STMT, &StatementLog::on_stmt, this);
  }
  ~StatementLog() { sqlite3_trace_v2(db_.raw(), 0, nullptr, nullptr); }
  // How many statements began with `prefix`, and the most ids any of them listed.
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& s : texts_) n += s.rfind(prefix, 0) == 0;
    return n;
  }
  size_t most_ids(const std::string& prefix) const {
    size_t most = 0;
    for (const std::string& s : texts_) {
      if (s.rfind(prefix, 0) == 0) most = std::max<size_t>(most, std::count(s.begin(), s.end(), ',') + 1);
    }
    return most;
  }

 private:
  static int on_stmt(unsigned, void* self, void* stmt, void* text) {
    // A trigger's program reports itself as "-- TRIGGER name" under its statement's text.
    if (std::strncmp(static_cast<const char*>(text), "--", 2) == 0) return 0;
    static_cast<StatementLog*>(self)->texts_.push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  Db& db_;
  std::vector<std::string> texts_;
};

// Counts the syncs of write-ahead logs: a VFS under SQLite3 Multiple Ciphers' own, made the
// default for the connections opened while it lives.
class WalSyncCounter {
 public:
  WalSyncCounter() {
    previous_ = sqlite3_vfs_find(nullptr);
    real_ = sqlite3_vfs_find("unix");
    vfs_ = *real_;
    vfs_.zName = "qs-wal-sync-counter";
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.pNext = nullptr;
    vfs_.xOpen = &WalSyncCounter::open;
    sqlite3_vfs_register(&vfs_, 0);
    sqlite3mc_vfs_create(vfs_.zName, 1);
    syncs_ = 0;
  }
  ~WalSyncCounter() {
    sqlite3_vfs_register(previous_, 1);
    sqlite3mc_vfs_destroy((std::string("multipleciphers-") + vfs_.zName).c_str());
    sqlite3_vfs_unregister(&vfs_);
  }
  int syncs() const { return syncs_.load(); }

 private:
  // The real file follows this header in the space SQLite allocates (szOsFile).
  struct File {
    sqlite3_file base;
    std::int64_t wal;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
  };
  static File* file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    File* me = file(f);
    std::memset(me, 0, sizeof(File));
    int rc = real_->xOpen(real_, name, me->real(), flags, out_flags);
    if (me->real()->pMethods == nullptr) return rc;
    me->wal = (flags & SQLITE_OPEN_WAL) != 0;
    methods_ = *me->real()->pMethods;
    methods_.xClose = [](sqlite3_file* f) { return file(f)->real()->pMethods->xClose(file(f)->real()); };
    methods_.xRead = [](sqlite3_file* f, void* b, int n, sqlite3_int64 o) {
      return file(f)->real()->pMethods->xRead(file(f)->real(), b, n, o);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
      return file(f)->real()->pMethods->xWrite(file(f)->real(), b, n, o);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 n) {
      return file(f)->real()->pMethods->xTruncate(file(f)->real(), n);
    };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      if (file(f)->wal) ++syncs_;
      return file(f)->real()->pMethods->xSync(file(f)->real(), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* n) {
      return file(f)->real()->pMethods->xFileSize(file(f)->real(), n);
    };
    methods_.xLock = [](sqlite3_file* f, int l) { return file(f)->real()->pMethods->xLock(file(f)->real(), l); };
    methods_.xUnlock = [](sqlite3_file* f, int l) { return file(f)->real()->pMethods->xUnlock(file(f)->real(), l); };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* r) {
      return file(f)->real()->pMethods->xCheckReservedLock(file(f)->real(), r);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return file(f)->real()->pMethods->xFileControl(file(f)->real(), op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* f) { return file(f)->real()->pMethods->xSectorSize(file(f)->real()); };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return file(f)->real()->pMethods->xDeviceCharacteristics(file(f)->real());
    };
    methods_.xShmMap = [](sqlite3_file* f, int i, int n, int w, void volatile** p) {
      return file(f)->real()->pMethods->xShmMap(file(f)->real(), i, n, w, p);
    };
    methods_.xShmLock = [](sqlite3_file* f, int o, int n, int fl) {
      return file(f)->real()->pMethods->xShmLock(file(f)->real(), o, n, fl);
    };
    methods_.xShmBarrier = [](sqlite3_file* f) { file(f)->real()->pMethods->xShmBarrier(file(f)->real()); };
    methods_.xShmUnmap = [](sqlite3_file* f, int d) {
      return file(f)->real()->pMethods->xShmUnmap(file(f)->real(), d);
    };
    methods_.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
      return file(f)->real()->pMethods->xFetch(file(f)->real(), o, n, p);
    };
    methods_.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
      return file(f)->real()->pMethods->xUnfetch(file(f)->real(), o, p);
    };
    me->base.pMethods = &methods_;
    return rc;
  }

  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_io_methods methods_{};
  static inline std::atomic<int> syncs_{0};
  sqlite3_vfs* previous_ = nullptr;
  sqlite3_vfs vfs_{};
};

class DeleteTest : public test::MessageStoreTest {
 protected:
  // A message row with its full-text row and sealed file, as storing leaves it.
  std::int64_t add_message(std::int64_t account, std::int64_t folder, bool with_fts = true) {
    sql_execute(db_, "INSERT INTO messages(account_id, folder_id, subject) VALUES(?1, ?2, 'hello')", {account, folder});
    const std::int64_t id = db_.last_insert_rowid();
    if (with_fts) {
      sql_execute(db_, "UPDATE messages SET fts_id = ?1 WHERE id = ?1", {id});
      sql_execute(db_,
                  "INSERT INTO msg_fts(rowid, subject, sender, recipients, body, attachments) VALUES(?1, 'hello', '', "
                  "'', 'body', '')",
                  {id});
    }
    write_raw_message(dir(), account, id, "Subject: hello\r\n\r\nbody " + std::to_string(id));
    return id;
  }
  std::vector<std::int64_t> add_messages(std::int64_t account, std::int64_t folder, int n) {
    std::vector<std::int64_t> ids;
    Txn txn(db_);
    for (int i = 0; i < n; ++i) ids.push_back(add_message(account, folder));
    txn.commit();
    return ids;
  }
  bool has_file(std::int64_t account, std::int64_t id) { return fs::exists(sealed_message_path(dir(), account, id)); }
};

TEST_F(DeleteTest, RowsSearchRowsAndFilesGoInChunks) {
  const std::int64_t folder = add_folder(2, "INBOX", "inbox");
  const std::int64_t other_folder = add_folder(2, "Archive", "archive");
  std::vector<std::int64_t> ids = add_messages(2, folder, 1000);
  const std::int64_t kept = add_message(2, other_folder);
  ASSERT_EQ(count_files(dir() / "mail", ".qsx"), 1001u);

  Txn txn(db_);
  {
    StatementLog log(db_);
    delete_messages(txn, dir(), ids);
    EXPECT_EQ(log.count("DELETE FROM messages WHERE id IN ("), 3u);
    EXPECT_EQ(log.count("DELETE FROM msg_fts WHERE rowid IN ("), 3u);
    EXPECT_EQ(log.most_ids("DELETE FROM messages WHERE id IN ("), kDeleteChunk);
  }
  // Files wait for the commit.
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 1001u);
  txn.commit();

  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts"), 1);
  EXPECT_EQ(count("SELECT rowid FROM msg_fts"), kept);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 1u);
  EXPECT_TRUE(has_file(2, kept));
}

TEST_F(DeleteTest, RolledBackDeletionKeepsEveryFile) {
  const std::int64_t folder = add_folder(1, "INBOX", "inbox");
  std::vector<std::int64_t> ids = add_messages(1, folder, 450);
  {
    Txn txn(db_);
    delete_messages(txn, dir(), ids);
    delete_folder_rows(txn, dir(), folder);
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
    txn.rollback();
  }
  {
    // A transaction abandoned by an error rolls back the same way.
    try {
      Txn txn(db_);
      delete_messages(txn, dir(), ids);
      throw AppError("later step failed");
    } catch (const AppError&) {
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 450);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts"), 450);
  EXPECT_EQ(count("SELECT count(*) FROM folders"), 1);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 450u);
  for (std::int64_t id : ids) EXPECT_EQ(read_message_body(dir(), 1, id).size(), 23u + std::to_string(id).size());
}

TEST_F(DeleteTest, MissingRowsNullSearchIdsAndOlderFiles) {
  const std::int64_t folder = add_folder(3, "INBOX");
  const std::int64_t sealed = add_message(3, folder);
  const std::int64_t no_fts = add_message(3, folder, false);
  // An older store's plain file, and a message whose file is already gone.
  const std::int64_t plain = add_message(3, folder);
  fs::rename(sealed_message_path(dir(), 3, plain), plain_message_path(dir(), 3, plain));
  const std::int64_t no_file = add_message(3, folder);
  fs::remove(sealed_message_path(dir(), 3, no_file));
  // A file whose id has no row is not the deletion's business.
  const std::int64_t stray = no_file + 500;
  write_raw_message(dir(), 3, stray, "stray");

  Txn txn(db_);
  delete_messages(txn, dir(), {sealed, stray, no_fts, plain, no_file, 999999});
  txn.commit();
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts"), 0);
  EXPECT_EQ(count_files(dir() / "mail", ".eml"), 0u);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 1u);
  EXPECT_TRUE(has_file(3, stray));

  // Only NULL full-text ids in the list, and an empty list.
  const std::int64_t alone = add_message(3, folder, false);
  Txn again(db_);
  {
    StatementLog log(db_);
    delete_messages(again, dir(), {alone});
    delete_messages(again, dir(), {});
    EXPECT_EQ(log.count("DELETE FROM msg_fts"), 0u);
    EXPECT_EQ(log.count("DELETE FROM messages"), 1u);
  }
  again.commit();
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
}

TEST_F(DeleteTest, FolderGoesWithItsMessagesOnly) {
  const std::int64_t doomed = add_folder(4, "Old");
  const std::int64_t empty = add_folder(4, "Empty");
  const std::int64_t other = add_folder(4, "INBOX", "inbox");
  std::vector<std::int64_t> gone = add_messages(4, doomed, 3);
  std::vector<std::int64_t> stay = add_messages(4, other, 2);

  Txn txn(db_);
  delete_folder_rows(txn, dir(), doomed);
  delete_folder_rows(txn, dir(), empty);
  txn.commit();

  EXPECT_EQ(count("SELECT count(*) FROM folders"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE folder_id = " + std::to_string(other)), 2);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts"), 2);
  for (std::int64_t id : gone) EXPECT_FALSE(has_file(4, id));
  for (std::int64_t id : stay) EXPECT_TRUE(has_file(4, id));
}

// With WAL and synchronous NORMAL a commit is not on disk until the log is synced: a power cut
// could bring the rows back after their files were removed.
TEST_F(DeleteTest, DeletionIsOnDiskBeforeItsFilesGo) {
  const std::int64_t folder = add_folder(7, "INBOX");
  std::vector<std::int64_t> ids = add_messages(7, folder, 5);
  WalSyncCounter counter;
  Db db = open_database(dir() / "quillstork.db", kWorkerCacheKib);

  Txn txn(db);
  int synced_when_files_go = -1;
  bool file_there = false;
  txn.after_commit([&] {  // runs before the hooks that delete_messages adds
    synced_when_files_go = counter.syncs();
    file_there = has_file(7, ids[0]);
  });
  delete_messages(txn, dir(), ids);
  const int synced_before = counter.syncs();
  txn.commit();
  EXPECT_TRUE(file_there);
  EXPECT_GT(synced_when_files_go, synced_before);
  EXPECT_FALSE(has_file(7, ids[0]));

  // A transaction that removes no file keeps the cheaper commit.
  Txn plain(db);
  sql_execute(db, "UPDATE messages SET seen = 1");
  const int before_plain = counter.syncs();
  plain.commit();
  EXPECT_EQ(counter.syncs(), before_plain);
}

// A process killed between the commit and the removal of the files leaves them on disk; the record
// made in the same transaction lets the next start remove them.
TEST_F(DeleteTest, KillBeforeTheFilesGoLeavesRemovalsTheStartFinishes) {
  const std::int64_t folder = add_folder(8, "INBOX");
  std::vector<std::int64_t> ids = add_messages(8, folder, 200);
  const std::int64_t kept = add_message(8, folder);
  db_.close();  // the child opens its own connection; none may cross the fork

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    try {
      Db db = open_database(dir() / "quillstork.db", kWorkerCacheKib);
      Txn txn(db);
      txn.after_commit([] { ::_exit(0); });  // ends the process as a kill would, before the removals
      delete_messages(txn, dir(), ids);
      txn.commit();
    } catch (...) {
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  db_ = open_database(dir() / "quillstork.db", kWorkerCacheKib);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 201u);
  EXPECT_EQ(count("SELECT count(*) FROM pending_removals"), 200);

  finish_pending_removals(db_, dir());
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 1u);
  EXPECT_TRUE(has_file(8, kept));
  EXPECT_EQ(count("SELECT count(*) FROM pending_removals"), 0);

  // An ordinary deletion leaves no record behind.
  Txn txn(db_);
  delete_messages(txn, dir(), {kept});
  txn.commit();
  EXPECT_EQ(count("SELECT count(*) FROM pending_removals"), 0);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 0u);
}

// A deletion that hands its files over: none goes at the commit, none is handed by a rollback, and
// the taker removes them and then their records.
TEST_F(DeleteTest, HandedFilesWaitForTheirTaker) {
  const std::int64_t folder = add_folder(9, "INBOX");
  const std::int64_t other = add_folder(9, "Kept");
  std::vector<std::int64_t> ids = add_messages(9, folder, 450);
  const std::int64_t kept = add_message(9, other);

  HandedRemovals rolled_back;
  {
    Txn txn(db_);
    delete_folder_rows(txn, dir(), folder, &rolled_back);
    txn.rollback();
  }
  EXPECT_TRUE(rolled_back.files.empty());
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 451);

  HandedRemovals handed;
  {
    Txn txn(db_);
    delete_folder_rows(txn, dir(), folder, &handed);
    txn.commit();
  }
  ASSERT_EQ(handed.files.size(), 450u);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 451u);
  EXPECT_EQ(count("SELECT count(*) FROM pending_removals"), 450);

  remove_handed_files(dir(), handed);
  EXPECT_EQ(count_files(dir() / "mail", ".qsx"), 1u);
  EXPECT_TRUE(has_file(9, kept));
  forget_removals(db_, handed);
  EXPECT_EQ(count("SELECT count(*) FROM pending_removals"), 0);
}

TEST_F(DeleteTest, StatementRunnersTakeExactlyOneParameter) {
  const std::int64_t folder = add_folder(6, "INBOX");
  std::vector<std::int64_t> ids = add_messages(6, folder, 3);
  EXPECT_EQ(select_message_ids(db_, "account_id = ?1", 6), ids);
  EXPECT_EQ(select_message_ids(db_, "folder_id = ?1", folder + 1), std::vector<std::int64_t>{});
  EXPECT_EQ(error_of([&] { select_message_ids(db_, "account_id = ?1 AND folder_id = ?2", 6); }),
            store_texts::wrong_parameter_count(1, 2));
  EXPECT_EQ(error_of([&] { select_message_ids(db_, "account_id = 6", 6); }), store_texts::wrong_parameter_count(1, 0));

  EXPECT_EQ(execute_with_param(db_, "UPDATE messages SET seen = 1 WHERE folder_id = ?1", folder), 3);
  EXPECT_EQ(error_of([&] { execute_with_param(db_, "UPDATE messages SET seen = ?2 WHERE id = ?1", 1); }),
            store_texts::wrong_parameter_count(1, 2));
  EXPECT_NE(error_of([&] { execute_with_param(db_, "SELECT id FROM messages WHERE folder_id = ?1", folder); }),
            "<no error>");
}

}  // namespace
}  // namespace qs
