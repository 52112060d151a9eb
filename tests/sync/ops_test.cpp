// Queued server changes: the exact payload text, the strict reader, queuing inside the caller's
// transaction, and the rewrite of folder paths after a rename.
#include <gtest/gtest.h>

#include "store/db_fixture.hpp"
#include "store/txn.hpp"
#include "sync/ops.hpp"
#include "util/json_read.hpp"

namespace qs {
namespace {

TEST(OpText, WritesEveryKindInItsExactForm) {
  struct Case {
    const char* name;
    Op op;
    std::string text;
  } cases[] = {
      {"flags", Op{Op::Flags{"INBOX", {{42, std::nullopt}}, "\\Seen", true}},
       R"({"kind":"Flags","folder":"INBOX","targets":[{"uid":42,"message_id":null}],"flag":"\\Seen","add":true})"},
      {"move_two_targets", Op{Op::Move{"INBOX", {{7, "a@b"}, {std::nullopt, "c@d"}}, "Archive"}},
       R"({"kind":"Move","folder":"INBOX","targets":[{"uid":7,"message_id":"a@b"},{"uid":null,"message_id":"c@d"}],"dest":"Archive"})"},
      {"delete_without_targets", Op{Op::Delete{"Trash", {}}}, R"({"kind":"Delete","folder":"Trash","targets":[]})"},
      {"size_of_a_message_without_message_id", Op{Op::Delete{"INBOX", {{3, std::nullopt, 1200}}}},
       R"({"kind":"Delete","folder":"INBOX","targets":[{"uid":3,"message_id":null,"size":1200}]})"},
      {"target_with_neither", Op{Op::Delete{"Trash", {{}}}},
       R"({"kind":"Delete","folder":"Trash","targets":[{"uid":null,"message_id":null}]})"},
      {"append_negative_id", Op{Op::Append{"Drafts", -5, {"\\Draft", "\\Seen"}, false}},
       R"({"kind":"Append","folder":"Drafts","msg_id":-5,"flags":["\\Draft","\\Seen"],"drop_after":false})"},
      {"append_no_flags", Op{Op::Append{"Sent", 9, {}, true}},
       R"({"kind":"Append","folder":"Sent","msg_id":9,"flags":[],"drop_after":true})"},
      {"escapes", Op{Op::Flags{"a\"b\\c\nd\x01/\x7f\xc3\xa9", {}, "\\Flagged", false}},
       "{\"kind\":\"Flags\",\"folder\":\"a\\\"b\\\\c\\nd\\u0001/\x7f\xc3\xa9\",\"targets\":[],\"flag\":\"\\\\Flagged\","
       "\"add\":false}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write_op(c.op), c.text);
    EXPECT_EQ(read_op(c.text), c.op);
  }
}

TEST(OpText, ReaderAcceptsWhatTheRecordAllows) {
  struct Case {
    const char* name;
    std::string text;
    Op op;
  } cases[] = {
      {"kind_last_and_blanks", " {\"folder\":\"F\",\"targets\":[],\"kind\":\"Delete\"}\r\n\t", Op{Op::Delete{"F", {}}}},
      {"unknown_key_ignored", R"({"kind":"Delete","note":1,"note":2,"folder":"F","targets":[]})",
       Op{Op::Delete{"F", {}}}},
      {"append_without_drop_after", R"({"kind":"Append","folder":"D","msg_id":3,"flags":[]})",
       Op{Op::Append{"D", 3, {}, false}}},
      {"array_form", R"(["Move","F",[[5,null]],"G"])", Op{Op::Move{"F", {{5, std::nullopt}}, "G"}}},
      {"array_append_without_drop_after", R"(["Append","D",3,["\\Seen"]])", Op{Op::Append{"D", 3, {"\\Seen"}, false}}},
      {"target_keys_absent", R"({"kind":"Delete","folder":"F","targets":[{},{"x":1}]})", Op{Op::Delete{"F", {{}, {}}}}},
      {"largest_uid", R"({"kind":"Delete","folder":"F","targets":[{"uid":4294967295}]})",
       Op{Op::Delete{"F", {{4294967295u, std::nullopt}}}}},
      {"smallest_msg_id", R"({"kind":"Append","folder":"D","msg_id":-9223372036854775808,"flags":[]})",
       Op{Op::Append{"D", INT64_MIN, {}, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_op(c.text), c.op);
  }
}

TEST(OpText, ReaderRefusesEverythingElse) {
  const char* cases[] = {
      R"({"kind":"flags","folder":"F","targets":[],"flag":"\\Seen","add":true})",
      R"({"kind":"Flags","folder":"F","targets":[],"flag":"\\Seen","add":"true"})",
      R"({"kind":7,"folder":"F","targets":[]})",
      R"({"folder":"F","targets":[]})",
      R"({"kind":"Delete","kind":"Delete","folder":"F","targets":[]})",
      R"({"kind":"Delete","folder":"F","folder":"G","targets":[]})",
      R"({"kind":"Delete","folder":"F","targets":[]}x)",
      R"({"kind":"Delete","folder":"F","targets":[]} {})",
      R"({"kind":"Append","folder":"D","msg_id":3,"drop_after":false})",
      R"({"kind":"Append","folder":"D","msg_id":3.0,"flags":[]})",
      R"({"kind":"Append","folder":"D","msg_id":9223372036854775808,"flags":[]})",
      R"({"kind":"Delete","folder":"F","targets":[{"uid":-1}]})",
      R"({"kind":"Delete","folder":"F","targets":[{"uid":4294967296}]})",
      R"({"kind":"Delete","folder":"F","targets":[{"uid":1,"uid":2}]})",
      R"({"kind":"Delete","folder":"F","targets":[[1]]})",
      R"({"kind":"Delete","folder":"F","targets":[[1,null,null]]})",
      R"({"kind":"Delete","folder":"F","targets":[{"message_id":5}]})",
      R"({"kind":"Move","folder":"F","targets":[]})",
      R"(["Delete","F"])",
      R"(["Delete","F",[],"extra"])",
      R"("Delete")",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(read_op(text), JsonError);
  }
}

TEST(OpText, RenamedPath) {
  struct Case {
    const char* path;
    const char* old_path;
    std::optional<std::string> delim;
    std::optional<std::string> want;
  } cases[] = {
      {"Work", "Work", ".", "Job"},
      {"Work.2024", "Work", ".", "Job.2024"},
      {"Work.2024.Q1", "Work", ".", "Job.2024.Q1"},
      {"Workshop", "Work", ".", std::nullopt},
      {"Work.", "Work", ".", std::nullopt},
      {"Work.2024", "Work", std::nullopt, std::nullopt},
      {"Work.2024", "Work", "", std::nullopt},
      {"INBOX", "Work", ".", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(renamed_path(c.path, c.old_path, "Job", c.delim), c.want);
  }
}

class OpQueue : public ::testing::Test {
 protected:
  std::vector<std::string> payloads(std::int64_t account) {
    std::vector<std::string> out;
    Stmt st = store_.db.prepare("SELECT payload FROM ops WHERE account_id = ?1 ORDER BY id");
    st.bind(1, account);
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  }
  test::TestStore store_;
};

TEST_F(OpQueue, EnqueueCommitsAndRollsBackWithTheCallersTransaction) {
  const Op op{Op::Flags{"INBOX", {{42, std::nullopt}}, "\\Seen", true}};
  {
    Txn txn(store_.db);
    enqueue_op(store_.db, 1, op);
  }  // rolled back
  EXPECT_TRUE(payloads(1).empty());
  {
    Txn txn(store_.db);
    enqueue_op(store_.db, 1, op);
    txn.commit();
  }
  EXPECT_EQ(payloads(1), std::vector<std::string>{write_op(op)});
  EXPECT_EQ(test::query_int(store_.db, "SELECT tries FROM ops"), 0);
}

TEST_F(OpQueue, RenameRewritesFolderAndDestinationOfOneAccountInOneStatement) {
  enqueue_op(store_.db, 1, Op{Op::Flags{"Work", {{1, std::nullopt}}, "\\Seen", true}});
  enqueue_op(store_.db, 1, Op{Op::Move{"INBOX", {{2, std::nullopt}}, "Work.2024"}});
  enqueue_op(store_.db, 1, Op{Op::Append{"Workshop", 5, {}, false}});
  enqueue_op(store_.db, 2, Op{Op::Delete{"Work", {}}});
  sql_execute(store_.db, "INSERT INTO ops(account_id, payload) VALUES(1, 'not json')");

  EXPECT_EQ(rename_op_folders(store_.db, 1, "Work", "Job \"new\"", "."), 2);
  EXPECT_EQ(payloads(1), (std::vector<std::string>{
                             write_op(Op{Op::Flags{"Job \"new\"", {{1, std::nullopt}}, "\\Seen", true}}),
                             write_op(Op{Op::Move{"INBOX", {{2, std::nullopt}}, "Job \"new\".2024"}}),
                             write_op(Op{Op::Append{"Workshop", 5, {}, false}}),
                             "not json",
                         }));
  EXPECT_EQ(payloads(2), std::vector<std::string>{write_op(Op{Op::Delete{"Work", {}}})});
}

}  // namespace
}  // namespace qs
