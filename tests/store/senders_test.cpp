// The table of distinct senders per account follows every write of the messages table: after
// each change it holds exactly what counting the stored messages gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/delete.hpp"
#include "store/message_store_fixture.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"

namespace qs {
namespace {

class Senders : public test::MessageStoreTest {
 protected:
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    Stmt st = db_.prepare(sql);
    while (st.step()) {
      out.push_back(std::to_string(st.get_i64(0)) + "|" + st.get_text(1) + "|" + st.get_text(2) + "|" +
                    std::to_string(st.get_i64(3)));
    }
    return out;
  }
  void expect_in_step(const std::string& when) {
    const std::vector<std::string> counted =
        rows("SELECT account_id, from_addr, from_name, COUNT(*) FROM messages GROUP BY 1, 2, 3 ORDER BY 1, 2, 3");
    EXPECT_EQ(rows("SELECT account_id, from_addr, from_name, n FROM senders ORDER BY 1, 2, 3"), counted) << when;
  }
  std::int64_t store(std::int64_t account, std::int64_t folder, const std::string& from) {
    Txn txn(db_);
    MessageInput in;
    in.raw = "From: " + from + "\r\nSubject: s\r\n\r\nbody\r\n";
    in.account_id = account;
    in.folder_id = folder;
    const std::int64_t id = store_message(txn, dir(), in);
    txn.commit();
    return id;
  }
};

TEST_F(Senders, InStepWithEveryWriteOfMessages) {
  const std::int64_t a = add_folder(1, "INBOX");
  const std::int64_t b = add_folder(2, "INBOX");
  std::vector<std::int64_t> ids;
  for (const char* from : {"Ann <ann@x.org>", "Ann <ann@x.org>", "Ann B <ann@x.org>", "ANN@X.ORG", "bob@y.org"}) {
    ids.push_back(store(1, a, from));
  }
  ids.push_back(store(2, b, "Ann <ann@x.org>"));
  expect_in_step("stored");
  ASSERT_EQ(rows("SELECT account_id, from_addr, from_name, n FROM senders WHERE from_addr = 'ann@x.org' ORDER BY 1, 3"),
            (std::vector<std::string>{"1|ann@x.org|Ann|2", "1|ann@x.org|Ann B|1", "2|ann@x.org|Ann|1"}));

  const std::string first = std::to_string(ids[0]);
  const std::string last = std::to_string(ids[4]);
  const char* const changes[] = {
      "UPDATE messages SET from_addr = 'Ann@x.org' WHERE id = ",
      "UPDATE messages SET from_name = 'Annie' WHERE id = ",
      "UPDATE messages SET account_id = 2 WHERE id = ",
      "UPDATE messages SET account_id = 2, from_addr = from_addr, from_name = 'X' WHERE id = ",
      "UPDATE messages SET from_addr = from_addr, seen = 1 WHERE id = ",
      "UPDATE messages SET folder_id = 99, uid = NULL WHERE id = ",
  };
  for (const char* change : changes) {
    db_.exec_batch(change + first + "; " + change + last);
    expect_in_step(change);
  }
  // Many rows at once, and a swap of two senders' names within one statement.
  db_.exec_batch(
      "UPDATE messages SET from_name = CASE from_name WHEN 'Ann' THEN 'Ann B' ELSE 'Ann' END "
      "WHERE from_name IN ('Ann', 'Ann B')");
  expect_in_step("names swapped");
  db_.exec_batch(
      "INSERT INTO messages(account_id, folder_id, from_name, from_addr) VALUES(3, 1, '', ''), (3, 1, '', '')");
  expect_in_step("rows without a sender");
  // A statement that fails part way leaves the table as it was.
  db_.exec_batch("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF from_name ON messages WHEN old.id = " + last +
                 " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_NE(test::error_of([&] { db_.exec_batch("UPDATE messages SET from_name = 'Z' WHERE id >= " + first); }),
            "<no error>");
  expect_in_step("refused update");

  {
    Txn txn(db_);
    delete_messages(txn, dir(), {ids[1], ids[5]});
    txn.commit();
  }
  expect_in_step("deleted");
  {
    Txn txn(db_);
    delete_folder_rows(txn, dir(), a);
    txn.commit();
  }
  expect_in_step("folder deleted");
  db_.exec_batch("DELETE FROM messages");
  EXPECT_EQ(count("SELECT COUNT(*) FROM senders"), 0);
}

}  // namespace
}  // namespace qs
