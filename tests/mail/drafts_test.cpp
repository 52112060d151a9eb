// Filing saved drafts: one transaction with the new message, its queued upload and the removal of
// the copy saved before; and the change notice after a save or a send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/drafts.hpp"
#include "mail/outgoing_fixture.hpp"
#include "mail/texts.hpp"
#include "store/db_fixture.hpp"
#include "store/message_files.hpp"
#include "store/message_ref.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DraftsTest : public test::OutgoingStoreTest {
 protected:
  void SetUp() override {
    OutgoingStoreTest::SetUp();
    add_folder(account_id_, "INBOX", "inbox");
    drafts_ = add_folder(account_id_, "Drafts \"work\"", "drafts");
    add_folder(account_id_, "Drafts 2", "drafts");
  }
  std::int64_t save(const DraftInput& d) {
    return store_draft(db_, dir(), account(), d, build_outgoing_message(dir(), account(), d));
  }
  bool has_file(std::int64_t id) { return fs::exists(sealed_message_path(dir(), account_id_, id)); }
  std::int64_t drafts_ = 0;
};

TEST_F(DraftsTest, FirstSaveStoresAndQueues) {
  DraftInput d = draft();
  d.bcc = "hidden@example.org";
  std::int64_t id = save(d);
  auto ref = load_message_ref(db_, id);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->folder_id, drafts_);
  EXPECT_TRUE(ref->seen);
  EXPECT_TRUE(ref->draft);
  EXPECT_FALSE(ref->uid);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_THAT(ops(), ElementsAre("{\"kind\":\"Append\",\"folder\":\"Drafts \\\"work\\\"\",\"msg_id\":" +
                                 std::to_string(id) + ",\"flags\":[\"\\\\Draft\",\"\\\\Seen\"],\"drop_after\":false}"));
  // The filed copy keeps its Bcc header.
  auto body = read_message_body(dir(), account_id_, id);
  EXPECT_THAT(std::string(body.begin(), body.end()), HasSubstr("\r\nBcc: hidden@example.org\r\n"));
}

TEST_F(DraftsTest, LaterSaveReplacesThePreviousCopy) {
  DraftInput d = draft();
  std::int64_t first = save(d);
  sql_execute(db_, "UPDATE messages SET uid = 77 WHERE id = ?1", {first});
  std::string first_id = test::query_text(db_, "SELECT message_id FROM messages WHERE id = " + std::to_string(first));
  d.draft_id = first;
  std::int64_t second = save(d);
  EXPECT_NE(second, first);
  EXPECT_FALSE(load_message_ref(db_, first));
  EXPECT_FALSE(has_file(first));
  EXPECT_TRUE(has_file(second));
  std::vector<std::string> queued = ops();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_THAT(queued[1], HasSubstr("\"msg_id\":" + std::to_string(second)));
  EXPECT_EQ(queued[2],
            "{\"kind\":\"Delete\",\"folder\":\"Drafts \\\"work\\\"\",\"targets\":[{\"uid\":77,"
            "\"message_id\":\"" +
                first_id + "\"}]}");
}

TEST_F(DraftsTest, PreviousDraftThatIsNoDraftOrGone) {
  std::int64_t archive = add_folder(account_id_, "Archive", "archive");
  std::int64_t kept = store_raw(account_id_, archive, "Subject: keep me\r\n\r\nbody\r\n");
  std::int64_t flagged_draft = store_raw(account_id_, archive, "Subject: draft elsewhere\r\n\r\nbody\r\n", true);
  std::int64_t local = add_local_folder(account_id_, "Drafts here", "drafts");
  std::int64_t local_draft = store_raw(account_id_, local, "Subject: local\r\n\r\nbody\r\n");
  struct Case {
    const char* name;
    std::int64_t draft_id;
    bool still_there;
    bool delete_queued;
  } cases[] = {
      {"neither draft flag nor drafts folder", kept, true, false},
      {"gone meanwhile", 999999, false, false},
      {"draft flag outside a drafts folder", flagged_draft, false, true},
      {"local drafts folder", local_draft, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql_execute(db_, "DELETE FROM ops", {});
    DraftInput d = draft();
    d.draft_id = c.draft_id;
    save(d);
    EXPECT_EQ(load_message_ref(db_, c.draft_id).has_value(), c.still_there);
    std::vector<std::string> queued = ops();
    ASSERT_EQ(queued.size(), c.delete_queued ? 2u : 1u);
    EXPECT_THAT(queued[0], HasSubstr("\"kind\":\"Append\""));
  }
  EXPECT_TRUE(load_message_ref(db_, kept));
}

TEST_F(DraftsTest, FailuresLeaveNothing) {
  struct Case {
    const char* name;
    const char* sabotage;
    std::string error;
  } cases[] = {
      {"no drafts folder", "UPDATE folders SET role = '' WHERE role = 'drafts'",
       std::string(mail_texts::kNoDraftsFolder)},
      {"queuing fails", "CREATE TRIGGER no_ops BEFORE INSERT ON ops BEGIN SELECT RAISE(ABORT, 'queue is full'); END",
       "queue is full"},
      {"removing the previous draft fails",
       "CREATE TRIGGER no_delete BEFORE DELETE ON messages BEGIN SELECT RAISE(ABORT, 'cannot delete'); END",
       "cannot delete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql_execute(db_, "DELETE FROM ops", {});
    DraftInput d = draft();
    std::int64_t previous = save(d);
    sql_execute(db_, "DELETE FROM ops", {});
    d.draft_id = previous;
    const std::int64_t before = count("SELECT COUNT(*) FROM messages");
    const std::int64_t next_id = count("SELECT seq FROM sqlite_sequence WHERE name = 'messages'") + 1;
    db_.exec_batch(c.sabotage);
    EXPECT_EQ(test::error_of([&] { save(d); }), c.error);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), before);
    EXPECT_TRUE(load_message_ref(db_, previous));
    EXPECT_TRUE(has_file(previous));
    EXPECT_FALSE(has_file(next_id));
    EXPECT_TRUE(ops().empty());
    db_.exec_batch(
        "DROP TRIGGER IF EXISTS no_ops; DROP TRIGGER IF EXISTS no_delete;"
        "UPDATE folders SET role = 'drafts' WHERE path LIKE 'Drafts%'");
  }
}

TEST_F(DraftsTest, NoticeWakesTheWorkerBeforeTheEvent) {
  AppState& s = state();
  notify_account_changed(*s.sync_context, account_id_);
  notify_account_changed(*s.sync_context, 424242);  // no worker: skipped silently, the event still goes out
  ASSERT_EQ(events().size(), 2u);
  EXPECT_EQ(events()[0].name, "mail-changed");
  EXPECT_EQ(events()[0].payload, "{\"account_id\":null,\"accounts\":[" + std::to_string(account_id_) + "]}");
  EXPECT_THAT(events()[0].worker_requests, ElementsAre(SyncRequest::Changes));
  EXPECT_EQ(events()[1].payload, "{\"account_id\":null,\"accounts\":[424242]}");
  EXPECT_TRUE(events()[1].worker_requests.empty());
}

}  // namespace
}  // namespace qs
