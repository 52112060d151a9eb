// The numbered migrations of older stores: the step that makes a server UID name one message per
// folder deletes the copies stored twice, with their files.
#include "store/migrations.hpp"

#include <gtest/gtest.h>

#include "store/message_files.hpp"
#include "store/message_store_fixture.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"

namespace qs {
namespace {

class Migrations : public test::MessageStoreTest {
 protected:
  std::int64_t store(std::int64_t folder, std::optional<std::uint32_t> uid, const std::string& subject) {
    Txn txn(db_);
    MessageInput in;
    in.uid = uid;
    in.raw = "Subject: " + subject + "\r\n\r\nbody\r\n";
    in.account_id = 1;
    in.folder_id = folder;
    in.arrival = 1'700'000'000;
    const std::int64_t id = store_message(txn, dir(), in);
    txn.commit();
    return id;
  }
  bool has_file(std::int64_t id) { return std::filesystem::exists(sealed_message_path(dir(), 1, id)); }
};

TEST_F(Migrations, DuplicateUidsAreRemovedKeepingTheFirstCopyAndThenRefused) {
  // A store from before the step, holding what two passes side by side left behind.
  db_.exec_batch("DROP INDEX idx_msg_folder_uid_once; PRAGMA user_version = 0");
  const std::int64_t inbox = add_folder(1, "INBOX");
  const std::int64_t other = add_folder(1, "Other");
  const std::int64_t first = store(inbox, 7, "first");
  const std::int64_t twice = store(inbox, 7, "twice");
  const std::int64_t thrice = store(inbox, 7, "thrice");
  const std::int64_t same_uid_elsewhere = store(other, 7, "elsewhere");
  const std::int64_t local_a = store(inbox, std::nullopt, "local a");
  const std::int64_t local_b = store(inbox, std::nullopt, "local b");

  apply_schema(db_);
  EXPECT_EQ(count("PRAGMA user_version"), latest_migration());
  for (std::int64_t kept : {first, same_uid_elsewhere, local_a, local_b}) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(kept)), 1) << kept;
    EXPECT_TRUE(has_file(kept)) << kept;
  }
  for (std::int64_t gone : {twice, thrice}) {
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(gone)), 0) << gone;
    EXPECT_FALSE(has_file(gone)) << gone;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM msg_fts"), 4);

  // From now on a second copy is refused; messages without a UID may share the folder freely.
  EXPECT_NE(test::error_of([&] { store(inbox, 7, "again"); }), "<no error>");
  store(inbox, std::nullopt, "local c");
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE folder_id = " + std::to_string(inbox)), 4);
}

TEST_F(Migrations, StarredIndexReplacesTheFlaggedIndex) {
  // A store from before the step: the index on the flag alone.
  db_.exec_batch(
      "DROP INDEX idx_msg_flagged_date; CREATE INDEX idx_msg_flagged ON messages(flagged) WHERE flagged = 1;"
      "PRAGMA user_version = 3");
  apply_schema(db_);
  EXPECT_EQ(count("PRAGMA user_version"), latest_migration());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_msg_flagged'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_msg_flagged_date'"), 1);
}

TEST_F(Migrations, FoldersAndMessagesGetTheirServerIdentity) {
  // A store from before the step: neither column; its rows stay as they were, the new values unknown.
  const std::int64_t inbox = add_folder(1, "INBOX");
  const std::int64_t id = store(inbox, 4, "kept");
  db_.exec_batch(
      "ALTER TABLE messages DROP COLUMN server_size;"
      "ALTER TABLE folders DROP COLUMN mailbox_id; PRAGMA user_version = 6");
  apply_schema(db_);
  EXPECT_EQ(count("PRAGMA user_version"), latest_migration());
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders WHERE mailbox_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT uid FROM messages WHERE server_size IS NULL AND id = " + std::to_string(id)), 4);
}

TEST_F(Migrations, SendersAreCountedFromTheStoredMessages) {
  // A store from before the step: no senders table and no triggers to keep one.
  db_.exec_batch(
      "DROP TRIGGER senders_insert; DROP TRIGGER senders_delete; DROP TRIGGER senders_update; DROP TABLE senders;"
      "PRAGMA user_version = 4");
  const std::int64_t inbox = add_folder(1, "INBOX");
  sql_execute(db_,
              "INSERT INTO messages(account_id, folder_id, from_name, from_addr) VALUES(1, ?1, 'Ann', 'ann@x.org'), "
              "(1, ?1, 'Ann', 'ann@x.org'), (1, ?1, 'Ann', 'Ann@x.org'), (2, ?1, 'Ann', 'ann@x.org'), (1, ?1, '', '')",
              {inbox});

  apply_schema(db_);
  EXPECT_EQ(count("PRAGMA user_version"), latest_migration());
  EXPECT_EQ(count("SELECT COUNT(*) FROM senders"), 4);
  EXPECT_EQ(count("SELECT n FROM senders WHERE account_id = 1 AND from_addr = 'ann@x.org' AND from_name = 'Ann'"), 2);
  EXPECT_EQ(count("SELECT n FROM senders WHERE account_id = 1 AND from_addr = 'Ann@x.org'"), 1);
  EXPECT_EQ(count("SELECT n FROM senders WHERE account_id = 2"), 1);
  EXPECT_EQ(count("SELECT n FROM senders WHERE from_addr = ''"), 1);
  // The table is kept from now on.
  sql_execute(db_,
              "INSERT INTO messages(account_id, folder_id, from_name, from_addr) VALUES(2, ?1, 'Ann', 'ann@x.org')",
              {inbox});
  EXPECT_EQ(count("SELECT n FROM senders WHERE account_id = 2"), 2);

  // Run again over a table that drifted, the step counts afresh.
  db_.exec_batch("UPDATE senders SET n = 40; PRAGMA user_version = 4");
  apply_schema(db_);
  EXPECT_EQ(count("SELECT SUM(n) FROM senders"), 6);
}

}  // namespace
}  // namespace qs
