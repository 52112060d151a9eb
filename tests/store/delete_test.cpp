#include "store/delete.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "store/message_files.hpp"
#include "store/message_store_fixture.hpp"
#include "store/message_texts.hpp"
#include "store/txn.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using test::count_files;
using test::error_of;

// Records the text of every statement the connection starts while it lives.
class StatementLog {
 public:
  explicit StatementLog(Db& db) : db_(db) { sqlite3_trace_v2(db_.raw(), SQLITE_TRACE_STMT, &StatementLog::on_stmt, this); }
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
  static int on_stmt(unsigned, void* self, void* stmt, void*) {
    static_cast<StatementLog*>(self)->texts_.push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  Db& db_;
  std::vector<std::string> texts_;
};

class DeleteTest : public test::MessageStoreTest {
 protected:
  // A message row with its full-text row and sealed file, as storing leaves it.
  std::int64_t add_message(std::int64_t account, std::int64_t folder, bool with_fts = true) {
    sql_execute(db_, "INSERT INTO messages(account_id, folder_id, subject) VALUES(?1, ?2, 'hello')", {account, folder});
    const std::int64_t id = db_.last_insert_rowid();
    if (with_fts) {
      sql_execute(db_, "UPDATE messages SET fts_id = ?1 WHERE id = ?1", {id});
      sql_execute(db_, "INSERT INTO msg_fts(rowid, subject, sender, recipients, body, attachments) VALUES(?1, 'hello', '', '', 'body', '')",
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

TEST_F(DeleteTest, StatementRunnersTakeExactlyOneParameter) {
  const std::int64_t folder = add_folder(6, "INBOX");
  std::vector<std::int64_t> ids = add_messages(6, folder, 3);
  EXPECT_EQ(select_message_ids(db_, "account_id = ?1", 6), ids);
  EXPECT_EQ(select_message_ids(db_, "folder_id = ?1", folder + 1), std::vector<std::int64_t>{});
  EXPECT_EQ(error_of([&] { select_message_ids(db_, "account_id = ?1 AND folder_id = ?2", 6); }),
            message_texts::wrong_parameter_count(1, 2));
  EXPECT_EQ(error_of([&] { select_message_ids(db_, "account_id = 6", 6); }),
            message_texts::wrong_parameter_count(1, 0));

  EXPECT_EQ(execute_with_param(db_, "UPDATE messages SET seen = 1 WHERE folder_id = ?1", folder), 3);
  EXPECT_EQ(error_of([&] { execute_with_param(db_, "UPDATE messages SET seen = ?2 WHERE id = ?1", 1); }),
            message_texts::wrong_parameter_count(1, 2));
  EXPECT_NE(error_of([&] { execute_with_param(db_, "SELECT id FROM messages WHERE folder_id = ?1", folder); }),
            "<no error>");
}

}  // namespace
}  // namespace qs
