// The replay of queued server changes against a real Dovecot: what reaches the server, in which
// commands, what the refusal rule drops, what a broken connection keeps, uploads, and the
// Message-ID lookup that must never touch other messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "content/no_reader.hpp"
#include "content/reader/pool.hpp"
#include "store/message_files.hpp"
#include "support/scripted_peer.hpp"
#include "sync/folder_sync.hpp"
#include "sync/ops.hpp"
#include "sync/pass.hpp"
#include "sync/replay.hpp"
#include "sync_fixture.hpp"

namespace qs {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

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

// What six mixed changes cost: one check for the folder, then each change's own commands.
TEST_F(Replay, SixMixedChangesCostOneCheckAndTheirOwnCommands) {
  std::int64_t id = synced_account(6);
  auto t = [&](std::uint32_t uid) {
    const auto size = static_cast<std::uint32_t>(imap().message("alice", "INBOX", uid).size());
    return Target{uid, "m" + std::to_string(uid) + "@example.com", size};
  };
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {t(1)}, "\\Seen", true}});
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {t(2)}, "\\Flagged", true}});
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {t(3)}, "\\Seen", true}});
  enqueue_op(db_, id, Op{Op::Delete{"INBOX", {t(4)}}});
  enqueue_op(db_, id, Op{Op::Delete{"INBOX", {t(5)}}});
  enqueue_op(db_, id, Op{Op::Move{"INBOX", {t(6)}, "Archive"}});
  mark();
  EXPECT_EQ(replay(id), TouchedFolders{"Archive"});
  const std::string select = "SELECT \"INBOX\"";
  EXPECT_THAT(sent_since_mark(),
              ElementsAre(select, "UID FETCH 1,2,3,4,5,6 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])",
                          "UID STORE 1 +FLAGS.SILENT (\\Seen)", select, "UID STORE 2 +FLAGS.SILENT (\\Flagged)", select,
                          "UID STORE 3 +FLAGS.SILENT (\\Seen)", select, "UID STORE 4 +FLAGS.SILENT (\\Deleted)",
                          "UID EXPUNGE 4", select, "UID STORE 5 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 5", select,
                          "UID MOVE 6 \"Archive\""));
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

// UIDs queued before the server made the folder anew name other messages now: whether the replay
// or the folder's synchronisation meets the new UIDVALIDITY first, targets go by Message-ID only,
// and a target without one is given up with the line.
TEST_F(Replay, UidsQueuedBeforeTheFolderWasMadeAnewAreNotUsed) {
  struct Case {
    const char* name;
    std::function<void(std::int64_t account)> run;
  } cases[] = {
      {"replay_first", [this](std::int64_t account) { EXPECT_TRUE(replay(account).count("Work")); }},
      {"folder_sync_first",
       [this](std::int64_t account) { sync_folder(*ctx_, db_, *slot_, account, folder_id(account, "Work")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_imap();
    imap().seed("alice", "Work",
                {test::make_message("one@example.com", "one"), test::make_message("two@example.com", "two")});
    std::int64_t id = add_account();
    sync_account(*ctx_, db_, id, slot_, PassMode::Full);
    const Op lost{Op::Flags{"Work", {{1, std::nullopt}}, "\\Flagged", true}};
    auto size = [&](std::uint32_t uid) {
      return static_cast<std::uint32_t>(imap().message("alice", "Work", uid).size());
    };
    enqueue_op(db_, id, Op{Op::Delete{"Work", {{2, "two@example.com", size(2)}}}});
    enqueue_op(db_, id, lost);
    enqueue_op(db_, id, Op{Op::Flags{"Work", {{1, "one@example.com", size(1)}}, "\\Seen", true}});

    // Made anew with other mail: a stranger at UID 1, "one" again at UID 2.
    imap().doveadm({"mailbox", "delete", "-u", "alice", "Work"});
    imap().seed("alice", "Work",
                {test::make_message("stranger@example.com", "stranger"), test::make_message("one@example.com", "one")});
    imap().doveadm({"mailbox", "update", "-u", "alice", "--uid-validity", "4242", "Work"});

    testing::internal::CaptureStderr();
    c.run(id);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[quillstork] dropping change the server refused: the folder's UIDVALIDITY changed on the server (" +
                  write_op(lost) + ")\n");
    EXPECT_EQ(imap().uids("alice", "Work"), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_EQ(imap().flags("alice", "Work", 1), "");
    EXPECT_EQ(imap().flags("alice", "Work", 2), "\\Seen");
    EXPECT_THAT(ops_left(), IsEmpty());
    slot_.reset();
  }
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

// A lost connection is no fault of the change: it stays queued however often it comes, marked as
// started. A failure of its own (a message file that cannot be read) counts, and the ninth gives
// it up with the line.
TEST_F(Replay, OnlyTheChangesOwnFailuresUseUpItsTries) {
  std::int64_t id = synced_account(1);
  const Op op{Op::Flags{"INBOX", {{1, std::nullopt}}, "\\Seen", true}};
  enqueue_op(db_, id, op);
  for (int tries : {0, 8}) {
    SCOPED_TRACE(tries);
    sql_execute(db_, "UPDATE ops SET tries = ?1", {std::int64_t{tries}});
    imap().kick("alice");
    testing::internal::CaptureStderr();
    EXPECT_THROW(replay(id), std::exception);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(ops_left(), ElementsAre(write_op(op) + " tries=" + std::to_string(std::max(tries, 1))));
    slot_.reset();
    session_for(id);
  }

  sql_execute(db_, "DELETE FROM ops");
  std::int64_t msg = store_local(id, folder_id(id, "Drafts"), test::make_message("x@example.com", "x"));
  const Op upload{Op::Append{"Drafts", msg, {}, false}};
  enqueue_op(db_, id, upload);
  std::ofstream(sealed_message_path(dir(), id, msg), std::ios::trunc) << "QSX1 damaged";
  sql_execute(db_, "UPDATE ops SET tries = 8");
  testing::internal::CaptureStderr();
  EXPECT_THAT(replay(id), IsEmpty());
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[quillstork] dropping change the server refused: "));
  EXPECT_THAT(err, HasSubstr(" (" + write_op(upload) + ")\n"));
  EXPECT_THAT(ops_left(), IsEmpty());
}

// Without a reader beside the program the check before a change cannot read the server's
// Message-IDs, and every pass fails for that cause: no queued change is used up or dropped, and the
// first pass with the reader back carries them all out.
TEST_F(Replay, ChangesOutliveTenPassesWithoutAReader) {
  std::int64_t id = synced_account(4);
  auto t = [&](std::uint32_t uid) {
    const auto size = static_cast<std::uint32_t>(imap().message("alice", "INBOX", uid).size());
    return Target{uid, "m" + std::to_string(uid) + "@example.com", size};
  };
  enqueue_op(db_, id, Op{Op::Delete{"INBOX", {t(1)}}});
  enqueue_op(db_, id, Op{Op::Move{"INBOX", {t(2)}, "Archive"}});
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {t(3)}, "\\Flagged", true}});
  const std::vector<std::string> queued = ops_left();
  {
    const test::NoReader none;
    testing::internal::CaptureStderr();
    for (int pass = 0; pass < 10; ++pass) {
      EXPECT_THROW(sync_account(*ctx_, db_, id, slot_, PassMode::Full), ReaderUnavailable);
      slot_.reset();  // as the worker connects anew after a failed pass
    }
    EXPECT_THAT(testing::internal::GetCapturedStderr(), Not(HasSubstr("dropping change")));
  }
  ASSERT_EQ(ops_left().size(), 3u);
  EXPECT_THAT(ops_left()[0], HasSubstr(" tries=1"));  // the first was started, and stays marked so
  EXPECT_EQ(ops_left()[1], queued[1]);
  EXPECT_EQ(ops_left()[2], queued[2]);

  sync_account(*ctx_, db_, id, slot_, PassMode::Full);
  EXPECT_THAT(ops_left(), IsEmpty());
  EXPECT_EQ(imap().uids("alice", "INBOX"), (std::vector<std::uint32_t>{3, 4}));
  EXPECT_EQ(imap().flags("alice", "INBOX", 3), "\\Flagged");
  ASSERT_EQ(imap().uids("alice", "Archive").size(), 1u);
  EXPECT_EQ(imap().message("alice", "Archive", imap().uids("alice", "Archive")[0]), test::numbered_messages(2)[1]);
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

// The server carried the upload out, then the process died before the row went: the next pass must
// not upload it again (nor store it twice).
TEST_F(Replay, AnUploadCutShortAfterTheServerAnsweredIsNotMadeTwice) {
  std::int64_t id = synced_account(0);
  for (const char* folder : {"Drafts", "Sent"}) {
    SCOPED_TRACE(folder);
    const std::string message_id = std::string(folder) + "@example.com";
    std::int64_t msg = store_local(id, folder_id(id, folder), test::make_message(message_id, folder));
    enqueue_op(db_, id, Op{Op::Append{folder, msg, {"\\Seen"}, false}});

    db_.exec_batch("CREATE TEMP TRIGGER killed BEFORE DELETE ON ops BEGIN SELECT RAISE(ABORT, 'killed'); END");
    EXPECT_THROW(replay(id), AppError);
    db_.exec_batch("DROP TRIGGER killed");
    ASSERT_EQ(imap().uids("alice", folder).size(), 1u);

    mark();
    EXPECT_EQ(replay(id), TouchedFolders{folder});
    EXPECT_THAT(sent_since_mark(), Not(Contains(HasSubstr("APPEND"))));
    EXPECT_EQ(imap().uids("alice", folder).size(), 1u);
    EXPECT_THAT(ops_left(), IsEmpty());
    sync_folder(*ctx_, db_, *slot_, id, folder_id(id, folder));
    EXPECT_EQ(stored(folder_id(id, folder)), std::vector<std::string>{"1 seen"});
  }
}

// A move by COPY on a server without MOVE, cut short between the COPY and the expunge: the repeat
// expunges the originals without copying them a second time. The first attempt meets a scripted
// server that drops the connection after the COPY; the repeat meets Dovecot holding both copies.
TEST_F(Replay, AMoveByCopyCutShortAfterTheCopyIsNotCopiedTwice) {
  test::ScriptedPeer peer;
  test::signed_in(peer, "IMAP4rev1 UIDPLUS")
      .client("{tag} SELECT \"INBOX\"")
      .server("* 3 EXISTS")
      .server("{tag} OK [READ-WRITE] selected")
      .client("{tag} UID COPY 1,2,3 \"Archive\"")
      .server("{tag} OK [COPYUID 9 1:3 1:3] copied")
      .drop();
  peer.start();
  std::int64_t first = add_account("alice", "secret", false, peer.port());
  const Op move{Op::Move{"INBOX", {{1, std::nullopt}, {2, std::nullopt}, {3, std::nullopt}}, "Archive"}};
  enqueue_op(db_, first, move);
  session_for(first);
  EXPECT_THROW(replay(first), std::exception);
  EXPECT_TRUE(peer.finish());
  EXPECT_THAT(ops_left(), ElementsAre(write_op(move) + " tries=1"));

  // The same row, now on Dovecot, where the copies had arrived.
  start_imap({.without_capabilities = {"MOVE"}});
  const auto originals = test::numbered_messages(3);
  imap().seed("alice", "INBOX", originals);
  imap().seed("alice", "Archive", originals);
  sql_execute(db_, "UPDATE accounts SET imap_port = ?1 WHERE id = ?2", {std::int64_t{imap().tls_port()}, first});
  slot_.reset();
  session_for(first);
  mark();
  EXPECT_EQ(replay(first), TouchedFolders{"Archive"});
  EXPECT_THAT(sent_since_mark(), Not(Contains(HasSubstr("UID COPY"))));
  EXPECT_THAT(sent_since_mark(), Contains("UID EXPUNGE 1,2,3"));
  EXPECT_THAT(imap().uids("alice", "INBOX"), IsEmpty());
  EXPECT_EQ(imap().uids("alice", "Archive").size(), 3u);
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

// Only a message without any file is gone; a file that is there but cannot be read keeps the upload.
TEST_F(Replay, UploadWhoseFileCannotBeReadIsKeptForAnotherTry) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& sealed, const std::filesystem::path& plain)> spoil;
  } cases[] = {
      {"damaged_sealed_file",
       [](const auto& sealed, const auto&) { std::ofstream(sealed, std::ios::trunc) << "QSX1 damaged"; }},
      {"older_plain_file_that_cannot_be_read",
       [](const auto& sealed, const auto& plain) {
         std::filesystem::remove(sealed);
         std::filesystem::create_directory(plain);  // reading it fails, and it is not absent
       }},
  };
  std::int64_t id = synced_account(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t msg = store_local(id, folder_id(id, "Drafts"), test::make_message("x@example.com", "x"));
    const Op op{Op::Append{"Drafts", msg, {}, false}};
    enqueue_op(db_, id, op);
    c.spoil(sealed_message_path(dir(), id, msg), plain_message_path(dir(), id, msg));
    mark();
    EXPECT_THROW(replay(id), AppError);
    EXPECT_THAT(sent_since_mark(), IsEmpty());
    EXPECT_THAT(ops_left(), ElementsAre(write_op(op) + " tries=1"));
    sql_execute(db_, "DELETE FROM ops");
  }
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

  auto size = [&](std::uint32_t uid) {
    return static_cast<std::uint32_t>(imap().message("alice", "INBOX", uid).size());
  };
  struct Case {
    const char* name;
    std::optional<std::string> message_id;
    std::optional<std::uint32_t> size;
    std::vector<std::uint32_t> resolved;
  } cases[] = {
      // Its twin has the Message-ID with other bytes: another message.
      {"exact_id_and_size", "abc@example.com", size(1), {1}},
      {"the_twin", "abc@example.com", size(4), {4}},
      {"exact_id_without_a_size", "abc@example.com", std::nullopt, {}},
      {"exact_id_another_size", "abc@example.com", size(1) + 1000, {}},
      {"bracketed", "<other@example.com>", size(3), {3}},
      {"lone_bracket", "<", size(1), {}},
      {"one_letter", "a", size(1), {}},
      {"only_removed_characters", "\"\"", size(1), {}},
      {"empty", "", size(1), {}},
      {"none", std::nullopt, size(1), {}},
      {"substring_of_others", "c@example.com", size(1), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resolve_target_uids(*slot_, {{std::nullopt, c.message_id, c.size}}), c.resolved);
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
