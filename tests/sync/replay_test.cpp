// The replay of queued server changes against a real Dovecot: what reaches the server, in which
// commands, what the refusal rule drops, what a broken connection keeps, uploads, and the
// Message-ID lookup that must never touch other messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "store/message_files.hpp"
#include "sync/ops.hpp"
#include "sync/pass.hpp"
#include "sync/replay.hpp"
#include "sync_fixture.hpp"

namespace qs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Replay : public test::SyncTest {
 protected:
  TouchedFolders replay(std::int64_t account) { return replay_ops(*ctx_, db_, *slot_, account); }

  // The lines the client sent from now on.
  void mark() { mark_ = imap().client_lines("alice").size(); }
  std::vector<std::string> sent_since_mark() {
    auto lines = imap().client_lines("alice");
    std::vector<std::string> out;
    for (size_t i = mark_; i < lines.size(); ++i) {
      // Without the tag: "a12 UID STORE ..." reads "UID STORE ...".
      auto blank = lines[i].find(' ');
      out.push_back(blank == std::string::npos ? lines[i] : lines[i].substr(blank + 1));
    }
    return out;
  }
  std::vector<std::string> ops_left() {
    std::vector<std::string> out;
    Stmt st = db_.prepare("SELECT payload || ' tries=' || tries FROM ops ORDER BY id");
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  }

  size_t mark_ = 0;
};

TEST_F(Replay, EmptyQueueSendsNothing) {
  std::int64_t id = synced_account(1);
  mark();
  EXPECT_THAT(replay(id), IsEmpty());
  EXPECT_THAT(sent_since_mark(), IsEmpty());
}

TEST_F(Replay, FlagsReachTheServer) {
  std::int64_t id = synced_account(3);
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {{2, std::nullopt}}, "\\Seen", true}});
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {{2, std::nullopt}, {3, std::nullopt}}, "\\Flagged", true}});
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {{3, std::nullopt}}, "\\Flagged", false}});
  sql_execute(db_, "INSERT INTO ops(account_id, payload) VALUES(?1, 'not a change')", {id});
  mark();
  testing::internal::CaptureStderr();
  EXPECT_THAT(replay(id), IsEmpty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // the unreadable row goes silently
  EXPECT_THAT(sent_since_mark(), ElementsAre("SELECT \"INBOX\"", "UID STORE 2 +FLAGS.SILENT (\\Seen)",
                                             "SELECT \"INBOX\"", "UID STORE 2,3 +FLAGS.SILENT (\\Flagged)",
                                             "SELECT \"INBOX\"", "UID STORE 3 -FLAGS.SILENT (\\Flagged)"));
  EXPECT_EQ(imap().flags("alice", "INBOX", 2), "\\Flagged \\Seen");
  EXPECT_EQ(imap().flags("alice", "INBOX", 3), "");
  EXPECT_THAT(ops_left(), IsEmpty());
}

TEST_F(Replay, ManyUidsGoInChunksOf400) {
  std::int64_t id = synced_account(1);
  std::vector<Target> targets;
  for (std::uint32_t uid = 1; uid <= 401; ++uid) targets.push_back({uid, std::nullopt});
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", targets, "\\Seen", true}});
  mark();
  EXPECT_THAT(replay(id), IsEmpty());
  auto stores = sent_since_mark();
  ASSERT_EQ(stores.size(), 3u);
  EXPECT_THAT(stores[1], HasSubstr("UID STORE 1,2,3,"));
  EXPECT_THAT(stores[1], HasSubstr(",399,400 +FLAGS.SILENT (\\Seen)"));
  EXPECT_EQ(stores[2], "UID STORE 401 +FLAGS.SILENT (\\Seen)");
}

TEST_F(Replay, MovesWithAndWithoutMoveAndUidplus) {
  struct Case {
    const char* name;
    std::vector<std::string> without;
    std::vector<std::string> commands;
  } cases[] = {
      {"move", {}, {"SELECT \"INBOX\"", "UID MOVE 1,3 \"Archive\""}},
      {"copy_and_uid_expunge",
       {"MOVE"},
       {"SELECT \"INBOX\"", "UID COPY 1,3 \"Archive\"", "UID STORE 1,3 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 1,3"}},
      {"copy_and_expunge",
       {"MOVE", "UIDPLUS"},
       {"SELECT \"INBOX\"", "UID COPY 1,3 \"Archive\"", "UID STORE 1,3 +FLAGS.SILENT (\\Deleted)", "EXPUNGE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t id = synced_account(3, {.without_capabilities = c.without});
    enqueue_op(db_, id, Op{Op::Move{"INBOX", {{1, std::nullopt}, {3, std::nullopt}}, "Archive"}});
    mark();
    EXPECT_EQ(replay(id), TouchedFolders{"Archive"});
    EXPECT_EQ(sent_since_mark(), c.commands);
    EXPECT_EQ(imap().uids("alice", "INBOX"), std::vector<std::uint32_t>{2});
    EXPECT_EQ(imap().uids("alice", "Archive").size(), 2u);
    slot_.reset();
  }
}

TEST_F(Replay, DeleteAndAMoveWithNothingToMove) {
  std::int64_t id = synced_account(2);
  enqueue_op(db_, id, Op{Op::Delete{"INBOX", {{2, std::nullopt}}}});
  enqueue_op(db_, id, Op{Op::Move{"INBOX", {{}}, "Junk"}});
  mark();
  EXPECT_EQ(replay(id), TouchedFolders{"Junk"});
  EXPECT_THAT(sent_since_mark(), ElementsAre("SELECT \"INBOX\"", "UID STORE 2 +FLAGS.SILENT (\\Deleted)",
                                             "UID EXPUNGE 2", "SELECT \"INBOX\""));
  EXPECT_EQ(imap().uids("alice", "INBOX"), std::vector<std::uint32_t>{1});
}

TEST_F(Replay, RefusedChangeIsDroppedWithOneLineAndTheQueueGoesOn) {
  std::int64_t id = synced_account(2);
  const Op refused{Op::Move{"INBOX", {{1, std::nullopt}}, "No Such Folder"}};
  enqueue_op(db_, id, refused);
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {{2, std::nullopt}}, "\\Seen", true}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay(id), TouchedFolders{"INBOX"});
  const std::string err = testing::internal::GetCapturedStderr();
  // Dovecot's text ends with its own timing, so the line is checked in its parts.
  EXPECT_THAT(err, ::testing::StartsWith("[quillstork] dropping change the server refused: No Response: Mailbox "
                                         "doesn't exist: No Such Folder"));
  EXPECT_THAT(err, ::testing::EndsWith(". (" + write_op(refused) + ")\n"));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_THAT(ops_left(), IsEmpty());
  EXPECT_EQ(imap().flags("alice", "INBOX", 2), "\\Seen");
  EXPECT_EQ(imap().uids("alice", "INBOX").size(), 2u);
}

TEST_F(Replay, LostConnectionKeepsTheChangeUntilItsNinthFailure) {
  std::int64_t id = synced_account(1);
  const Op op{Op::Flags{"INBOX", {{1, std::nullopt}}, "\\Seen", true}};
  enqueue_op(db_, id, op);
  imap().doveadm({"kick", "alice"});

  testing::internal::CaptureStderr();
  EXPECT_THROW(replay(id), std::exception);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(ops_left(), ElementsAre(write_op(op) + " tries=1"));

  // The ninth failure gives it up, and says so.
  sql_execute(db_, "UPDATE ops SET tries = 8");
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay(id), TouchedFolders{"INBOX"});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[quillstork] dropping change the server refused: "));
  EXPECT_THAT(err, HasSubstr(" (" + write_op(op) + ")\n"));
  EXPECT_THAT(ops_left(), IsEmpty());
}

TEST_F(Replay, UploadsAndDropsTheLocalCopy) {
  std::int64_t id = synced_account(0);
  std::int64_t drafts = folder_id(id, "Drafts");
  // Stored with bare LF line ends; IMAP wants CR LF.
  std::string lf = "From: a@example.com\nSubject: draft\nMessage-ID: <up@example.com>\n\nline one\nline two\n";
  std::int64_t kept = store_local(id, drafts, lf);
  std::int64_t dropped = store_local(id, drafts, test::make_message("drop@example.com", "sent copy"));
  enqueue_op(db_, id, Op{Op::Append{"Drafts", kept, {"\\Draft", "\\Seen"}, false}});
  enqueue_op(db_, id, Op{Op::Append{"Sent", dropped, {}, true}});

  EXPECT_EQ(replay(id), (TouchedFolders{"Drafts", "Sent"}));
  EXPECT_EQ(imap().message("alice", "Drafts", 1), with_crlf_line_ends(lf));
  EXPECT_EQ(imap().flags("alice", "Drafts", 1), "\\Seen \\Draft");
  EXPECT_EQ(imap().uids("alice", "Sent").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(kept)), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id = " + std::to_string(dropped)), 0);
  EXPECT_EQ(events_->named("mail-changed"), std::vector<nlohmann::json>{nlohmann::json({{"account_id", id}})});
  EXPECT_THAT(ops_left(), IsEmpty());
}

TEST_F(Replay, UploadOfAMessageDeletedMeanwhileIsDroppedSilently) {
  std::int64_t id = synced_account(0);
  enqueue_op(db_, id, Op{Op::Append{"Drafts", 4242, {}, false}});
  mark();
  testing::internal::CaptureStderr();
  EXPECT_THAT(replay(id), IsEmpty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_THAT(sent_since_mark(), IsEmpty());
  EXPECT_THAT(ops_left(), IsEmpty());
}

TEST_F(Replay, UploadWhoseFileCannotBeReadIsKeptForAnotherTry) {
  std::int64_t id = synced_account(0);
  std::int64_t msg = store_local(id, folder_id(id, "Drafts"), test::make_message("x@example.com", "x"));
  const Op op{Op::Append{"Drafts", msg, {}, false}};
  enqueue_op(db_, id, op);
  std::ofstream(sealed_message_path(dir(), id, msg), std::ios::trunc) << "QSX1 damaged";
  mark();
  EXPECT_THROW(replay(id), AppError);
  EXPECT_THAT(sent_since_mark(), IsEmpty());
  EXPECT_THAT(ops_left(), ElementsAre(write_op(op) + " tries=1"));
}

TEST_F(Replay, WaitsWhileAnotherWorkerOfTheAccountReplays) {
  std::int64_t id = synced_account(1);
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {{1, std::nullopt}}, "\\Seen", true}});
  auto lock = ctx_->replay_lock(id);
  lock->lock();  // as a worker that is being replaced would hold it
  std::thread replacing([&] { replay(id); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ops_left().size(), 1u);
  EXPECT_EQ(imap().flags("alice", "INBOX", 1), "");
  lock->unlock();
  replacing.join();
  EXPECT_THAT(ops_left(), IsEmpty());
  EXPECT_EQ(imap().flags("alice", "INBOX", 1), "\\Seen");
}

TEST_F(Replay, MessageIdTargetsTouchOnlyTheirOwnMessage) {
  start_imap();
  imap().seed("alice", "INBOX",
              {test::make_message("abc@example.com", "the one"), test::make_message("xabc@example.com.au", "superset"),
               test::make_message("other@example.com", "other"), test::make_message("abc@example.com", "its twin")});
  std::int64_t id = add_account();
  sync_account(*ctx_, db_, id, slot_, PassMode::Full);
  slot_->client.select("INBOX");  // the pass ended in another folder

  struct Case {
    const char* name;
    std::optional<std::string> message_id;
    std::vector<std::uint32_t> resolved;
  } cases[] = {
      {"exact_id_both_twins", "abc@example.com", {1, 4}},
      {"bracketed", "<other@example.com>", {3}},
      {"lone_bracket", "<", {}},
      {"one_letter", "a", {}},
      {"only_removed_characters", "\"\"", {}},
      {"empty", "", {}},
      {"none", std::nullopt, {}},
      {"substring_of_others", "c@example.com", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_target_uids(*slot_, {{std::nullopt, c.message_id}}), c.resolved);
  }
  // Known UIDs come first in target order; a partial id never reaches the server as a search.
  mark();
  EXPECT_EQ(resolve_target_uids(*slot_, {{9, std::nullopt}, {std::nullopt, "a"}, {2, "ignored"}}),
            (std::vector<std::uint32_t>{9, 2}));
  EXPECT_THAT(sent_since_mark(), IsEmpty());

  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {{std::nullopt, "<"}, {std::nullopt, "a"}}, "\\Flagged", true}});
  replay(id);
  for (std::uint32_t uid = 1; uid <= 4; ++uid) EXPECT_EQ(imap().flags("alice", "INBOX", uid), "") << uid;
}

}  // namespace
}  // namespace qs
