// Folder synchronisation against a real Dovecot: what the server changes reaches the store, local
// changes still queued are left alone, UIDVALIDITY resets, Message-ID matching of local copies,
// batches with their progress texts, "new-mail", and the replay between batches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>

#include "store/message_files.hpp"
#include "support/scripted_peer.hpp"
#include "sync/folder_sync.hpp"
#include "sync/ops.hpp"
#include "sync/pass.hpp"
#include "sync/session_helpers.hpp"
#include "sync_fixture.hpp"

namespace qs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class FolderSync : public test::SyncTest {
 protected:
  // An account with `n` messages in INBOX, after one full pass.
  std::int64_t synced_account(int n, test::DovecotOptions options = {}) {
    std::int64_t id = SyncTest::synced_account(n, std::move(options));
    inbox_ = folder_id(id, "INBOX");
    return id;
  }
  TouchedFolders sync(std::int64_t account, std::int64_t folder) {
    return sync_folder(*ctx_, db_, *slot_, account, folder);
  }

  // The peer signs in, answers SELECT "INBOX" with `exists` and UIDVALIDITY 7, then takes the
  // flags fetch.
  static test::ScriptedPeer& up_to_the_flags_fetch(test::ScriptedPeer& peer, int exists) {
    return test::signed_in(peer)
        .client("{tag} SELECT \"INBOX\"")
        .server("* " + std::to_string(exists) + " EXISTS")
        .server("* OK [UIDVALIDITY 7] ok")
        .server("{tag} OK [READ-WRITE] selected")
        .client("{tag} UID FETCH 1:* (UID FLAGS RFC822.SIZE)");
  }
  // An account on `peer` whose INBOX (inbox_, UIDVALIDITY 7) stores UIDs 1 to `uids` without
  // flags, with its session open.
  std::int64_t scripted_account(const test::ScriptedPeer& peer, std::int64_t uids) {
    std::int64_t id = add_account("alice", "secret", false, peer.port());
    sql_execute(
        db_, "INSERT INTO folders(account_id, path, name, role, uidvalidity) VALUES(?1, 'INBOX', 'INBOX', 'inbox', 7)",
        {id});
    inbox_ = db_.last_insert_rowid();
    for (std::int64_t uid = 1; uid <= uids; ++uid)
      sql_execute(db_, "INSERT INTO messages(account_id, folder_id, uid) VALUES(?1, ?2, ?3)", {id, inbox_, uid});
    session_for(id);
    return id;
  }

  std::int64_t inbox_ = 0;
};

TEST_F(FolderSync, ServerChangesReachTheStore) {
  std::int64_t id = synced_account(4);
  ASSERT_THAT(stored(inbox_), ElementsAre("1", "2", "3", "4"));

  imap().set_flags("alice", "INBOX", {1}, "\\Seen \\Flagged");
  imap().set_flags("alice", "INBOX", {3}, "\\Answered \\Draft $Label");
  imap().expunge("alice", "INBOX", {2});
  imap().seed("alice", "INBOX", {test::make_message("new@example.com", "new")}, "\\Seen");

  EXPECT_TRUE(sync(id, inbox_).empty());
  EXPECT_THAT(stored(inbox_), ElementsAre("1 seen flagged", "3 answered draft", "4", "5 seen"));
  EXPECT_EQ(events_->named("mail-changed").size(), 2u);  // the reconciliation, then the one batch
  EXPECT_TRUE(events_->named("new-mail").empty());       // the new message was already seen
  EXPECT_THAT(events_->statuses(), ElementsAre("syncing INBOX 0/1"));
  // Every fetch peeked: nothing became seen on the server.
  EXPECT_EQ(imap().flags("alice", "INBOX", 4), "");
}

TEST_F(FolderSync, NothingNewSetsNoStatusAndEmitsNothing) {
  std::int64_t id = synced_account(3);
  EXPECT_TRUE(sync(id, inbox_).empty());
  EXPECT_TRUE(events_->all().empty());
}

TEST_F(FolderSync, QueuedChangesKeepTheirMessagesAlone) {
  std::int64_t id = synced_account(3);
  // The user flagged message 1 here; the change is still queued.
  sql_execute(db_, "UPDATE messages SET flagged = 1 WHERE folder_id = ?1 AND uid = 1", {inbox_});
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {{1, std::nullopt}}, "\\Flagged", true}});
  // A queued move names a message the server has but we never stored; an upload protects nothing.
  std::uint32_t moved = imap().seed("alice", "INBOX", {test::make_message("moved@example.com", "moved")})[0];
  enqueue_op(db_, id, Op{Op::Move{"INBOX", {{moved, std::nullopt}}, "Archive"}});
  enqueue_op(db_, id, Op{Op::Append{"INBOX", 999, {}, false}});
  // A change queued for message 2, which the server then lost.
  enqueue_op(db_, id, Op{Op::Delete{"INBOX", {{2, std::nullopt}}}});
  imap().expunge("alice", "INBOX", {2});
  imap().set_flags("alice", "INBOX", {1, 3}, "\\Seen");

  // sync_folder itself replays only between batches: with nothing to download, nothing is replayed.
  EXPECT_TRUE(sync(id, inbox_).empty());
  EXPECT_THAT(stored(inbox_), ElementsAre("1 flagged", "3 seen"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM ops"), 4);
}

TEST_F(FolderSync, EmptyMailboxDeletesStoredMessagesWithoutFetching) {
  std::int64_t id = synced_account(2);
  store_local(id, inbox_, test::make_message("draft@example.com", "local copy"));
  imap().expunge("alice", "INBOX", {1, 2});
  size_t fetches = client_lines_matching("alice", "UID FETCH").size();

  EXPECT_TRUE(sync(id, inbox_).empty());
  EXPECT_THAT(stored(inbox_), ElementsAre("-"));  // the copy without UID stays
  EXPECT_EQ(client_lines_matching("alice", "UID FETCH").size(), fetches);
  EXPECT_EQ(events_->named("mail-changed").size(), 1u);
}

TEST_F(FolderSync, UidValidity) {
  std::int64_t id = synced_account(2);
  const std::int64_t server_value = count("SELECT uidvalidity FROM folders WHERE id = " + std::to_string(inbox_));
  ASSERT_GT(server_value, 0);

  // Nothing stored yet: the value is taken without deleting anything.
  sql_execute(db_, "UPDATE folders SET uidvalidity = NULL WHERE id = ?1", {inbox_});
  sync(id, inbox_);
  EXPECT_EQ(count("SELECT uidvalidity FROM folders WHERE id = " + std::to_string(inbox_)), server_value);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE uid IS NOT NULL"), 2);

  // Another value: every message with a UID goes and comes back; the waiting copy of m1 stays and is
  // matched by its Message-ID and bytes instead of being downloaded again.
  sql_execute(db_, "UPDATE folders SET uidvalidity = 12345 WHERE id = ?1", {inbox_});
  std::int64_t copy = store_local(id, inbox_, test::numbered_messages(1)[0]);
  std::int64_t before_max = count("SELECT MAX(id) FROM messages");
  sync(id, inbox_);
  EXPECT_EQ(count("SELECT uidvalidity FROM folders WHERE id = " + std::to_string(inbox_)), server_value);
  EXPECT_THAT(stored(inbox_), ElementsAre("1", "2"));
  EXPECT_EQ(count("SELECT uid FROM messages WHERE id = " + std::to_string(copy)), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE id > " + std::to_string(before_max)), 1);
}

TEST_F(FolderSync, LocalCopiesGetTheirUidByMessageId) {
  std::int64_t id = synced_account(0);
  std::int64_t drafts = folder_id(id, "Drafts");
  const std::string server_copy = test::make_message("draft-1@example.com", "server copy");
  std::int64_t copy = store_local(id, drafts, server_copy);
  std::int64_t other = store_local(id, drafts, test::make_message("draft-2@example.com", "never uploaded"));
  imap().seed("alice", "Drafts",
              {server_copy, test::make_message("draft-1@example.com", "second with the same id"),
               test::make_message("unrelated@example.com", "unrelated")},
              "\\Draft \\Seen");

  EXPECT_TRUE(sync(id, drafts).empty());
  EXPECT_THAT(stored(drafts), ElementsAre("1 seen draft", "2 seen draft", "3 seen draft", "-"));
  // The copy has no server size yet: its bytes pick the server copy, not the other message with its
  // Message-ID, which is downloaded.
  EXPECT_EQ(count("SELECT uid FROM messages WHERE id = " + std::to_string(copy)), 1);
  EXPECT_EQ(count("SELECT uid IS NULL FROM messages WHERE id = " + std::to_string(other)), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE folder_id = " + std::to_string(drafts)), 4);
}

TEST_F(FolderSync, BatchesReportProgressAndStayCommitted) {
  std::int64_t id = synced_account(0);
  imap().seed("alice", "INBOX", test::numbered_messages(65));
  sync(id, inbox_);
  EXPECT_THAT(events_->statuses(), ElementsAre("syncing INBOX 0/65", "syncing INBOX 30/65", "syncing INBOX 60/65"));
  EXPECT_EQ(stored(inbox_).size(), 65u);
  // Newest first: the first batch asked for UIDs 65 down to 36.
  auto fetches = client_lines_matching("alice", "BODY.PEEK[]");
  ASSERT_EQ(fetches.size(), 3u);
  EXPECT_THAT(fetches[0], HasSubstr("UID FETCH 65,64,63,"));
  EXPECT_THAT(fetches[2], HasSubstr("UID FETCH 5,4,3,2,1 (UID FLAGS INTERNALDATE BODY.PEEK[])"));
  // The first and the last batch always report.
  auto changed = events_->named("mail-changed");
  EXPECT_GE(changed.size(), 2u);
  EXPECT_LE(changed.size(), 3u);
  EXPECT_EQ(changed.back(), nlohmann::json({{"account_id", id}}));
}

TEST_F(FolderSync, UnseenInboxArrivalsAnnounceNewMail) {
  std::int64_t id = synced_account(0);
  auto other = imap().other_client("alice");
  other.append("INBOX", test::make_message("a@example.com", "unseen old"), "", "01-Jan-2026 00:00:00 +0000");
  other.append("INBOX", test::make_message("b@example.com", "unseen new"), "", "02-Jan-2026 01:00:00 +0100");
  other.append("INBOX", test::make_message("c@example.com", "seen newest"), "\\Seen", "03-Jan-2026 00:00:00 +0000");
  other.append("Archive", test::make_message("d@example.com", "elsewhere"), "", "04-Jan-2026 00:00:00 +0000");
  other.logout();

  sync(id, inbox_);
  sync(id, folder_id(id, "Archive"));
  auto news = events_->named("new-mail");
  ASSERT_EQ(news.size(), 1u);
  // 02-Jan-2026 01:00 +0100 is 2026-01-02T00:00:00Z.
  EXPECT_EQ(news[0], nlohmann::json({{"account_id", id}, {"newest", 1767312000}}));
}

TEST_F(FolderSync, ChangesQueuedDuringADownloadAreReplayedBetweenBatches) {
  std::int64_t id = synced_account(0);
  auto uids = imap().seed("alice", "INBOX", test::numbered_messages(61));
  // The queued move protects UID 1, so 60 messages come down in two batches.
  enqueue_op(db_, id, Op{Op::Move{"INBOX", {{uids[0], std::nullopt}}, "Archive"}});

  TouchedFolders touched = sync(id, inbox_);
  EXPECT_EQ(touched, TouchedFolders{"Archive"});
  EXPECT_EQ(count("SELECT COUNT(*) FROM ops"), 0);
  EXPECT_EQ(stored(inbox_).size(), 60u);
  EXPECT_EQ(imap().uids("alice", "Archive").size(), 1u);

  auto lines = imap().client_lines("alice");
  auto has = [](const char* text) {
    return [text](const std::string& l) { return l.find(text) != std::string::npos; };
  };
  auto first_batch = std::find_if(lines.begin(), lines.end(), has("BODY.PEEK[]"));
  auto move = std::find_if(first_batch, lines.end(), has("UID MOVE 1 \"Archive\""));
  ASSERT_NE(move, lines.end());
  auto reselect = std::find_if(move, lines.end(), has("SELECT \"INBOX\""));
  ASSERT_NE(reselect, lines.end());
  EXPECT_NE(std::find_if(reselect, lines.end(), has("BODY.PEEK[]")), lines.end());
}

TEST_F(FolderSync, AStoppedWorkerLeavesBetweenBatches) {
  std::int64_t id = synced_account(0);
  imap().seed("alice", "INBOX", test::numbered_messages(3));
  StopSignal stop;
  stop.set();
  EXPECT_THROW(sync_folder(*ctx_, db_, *slot_, id, inbox_, &stop), SyncStopped);
  EXPECT_THAT(stored(inbox_), ::testing::IsEmpty());
  EXPECT_THAT(client_lines_matching("alice", "BODY.PEEK[]"), ::testing::IsEmpty());
}

// The next batch is fetched while one is stored: a connection lost during that fetch still leaves
// the stored batch committed, and the pass fails with the connection's error.
TEST_F(FolderSync, ConnectionLostDuringTheNextBatchKeepsTheStoredOne) {
  test::ScriptedPeer peer;
  test::signed_in(peer)
      .client("{tag} SELECT \"INBOX\"")
      .server("* 31 EXISTS")
      .server("* OK [UIDVALIDITY 7] ok")
      .server("{tag} OK [READ-WRITE] selected")
      .client("{tag} UID FETCH 1:* (UID FLAGS RFC822.SIZE)");
  for (int uid = 1; uid <= 31; ++uid)
    peer.server("* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS () RFC822.SIZE 30)");
  peer.server("{tag} OK fetched");
  std::string first_batch;
  for (int uid = 31; uid >= 2; --uid) first_batch += (uid < 31 ? "," : "") + std::to_string(uid);
  peer.client("{tag} UID FETCH " + first_batch + " (UID FLAGS INTERNALDATE BODY.PEEK[])");
  for (int uid = 31; uid >= 2; --uid) {
    const std::string raw = "Subject: m" + std::to_string(uid) + "\r\n\r\nbody\r\n";
    peer.server_raw("* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
                    " FLAGS (\\Seen) INTERNALDATE \"01-Jan-2026 00:00:00 +0000\" BODY[] {" +
                    std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n");
  }
  // The next batch's command goes out before the first batch is read; the connection drops once the
  // first batch is in.
  peer.server("{tag} OK fetched")
      .client("{tag} UID FETCH 1 (UID FLAGS INTERNALDATE BODY.PEEK[])")
      .check("first batch read",
             [&] {
               const bool taken = events_->wait_until([](const test::EventLog& log) {
                 const auto s = log.statuses();
                 return std::find(s.begin(), s.end(), "syncing INBOX 30/31") != s.end();
               });
               return taken ? std::string() : std::string("the first batch was never read");
             })
      .drop();
  peer.start();

  std::int64_t id = add_account("alice", "secret", false, peer.port());
  sql_execute(
      db_, "INSERT INTO folders(account_id, path, name, delim, role) VALUES(?1, 'INBOX', 'INBOX', '/', 'inbox')", {id});
  const std::int64_t inbox = db_.last_insert_rowid();
  session_for(id);
  EXPECT_NE(test::error_of([&] { sync(id, inbox); }), "<no error>");
  EXPECT_TRUE(peer.finish());
  const std::vector<std::string> kept = stored(inbox);
  ASSERT_EQ(kept.size(), 30u);
  EXPECT_EQ(kept.front(), "2 seen");
  EXPECT_EQ(kept.back(), "31 seen");
}

// Each batch's command goes out while the batch before it is still being answered. A refusal of
// either command out ends the call with the refusal, stores nothing after it, and leaves the
// session in step: the answer to the other command is read, and the next command works. Three new
// messages of 5,000,000 bytes by the server's sizes make three batches of one.
TEST_F(FolderSync, ARefusedFetchWhileTheNextIsOutLeavesTheSessionInStep) {
  auto body = [](int uid) {
    const std::string raw = "Subject: m" + std::to_string(uid) + "\r\n\r\nbody\r\n";
    return "* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS (\\Seen) BODY[] {" +
           std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n";
  };
  auto fetch = [](int uid) {
    return "{tag} UID FETCH " + std::to_string(uid) + " (UID FLAGS INTERNALDATE BODY.PEEK[])";
  };
  struct Case {
    const char* name;
    bool refuse_first;  // the first batch's command is refused; otherwise the one sent ahead of it
    std::vector<std::string> stored;
  } cases[] = {{"first_refused", true, {}}, {"command_sent_ahead_refused", false, {"3 seen"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedPeer peer;
    up_to_the_flags_fetch(peer, 3);
    for (int uid = 1; uid <= 3; ++uid)
      peer.server("* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS () RFC822.SIZE 5000000)");
    peer.server("{tag} OK fetched").client(fetch(3));
    if (c.refuse_first) {
      peer.server("{tag} NO no such luck").client(fetch(2)).server_raw(body(2)).server("{tag} OK fetched");
    } else {
      peer.server_raw(body(3)).server("{tag} OK fetched").client(fetch(2)).server("{tag} NO no such luck");
      peer.client(fetch(1)).server_raw(body(1)).server("{tag} OK fetched");
    }
    peer.client("{tag} NOOP").server("{tag} OK still here");
    peer.start();

    std::int64_t id = scripted_account(peer, 0);
    EXPECT_THAT(test::error_of([&] { sync(id, inbox_); }), HasSubstr("no such luck"));
    EXPECT_NO_THROW(slot_->client.command("NOOP"));
    EXPECT_TRUE(peer.finish());
    EXPECT_EQ(stored(inbox_), c.stored);
    slot_.reset();
  }
}

// A download cut while the next batch's command is out (a stop, or the server dropping the
// connection) keeps whole batches only, and the next pass on a new connection downloads exactly the
// rest. The cut comes when the first of four batches is committed: the second batch is then being
// read and the third one's command is out.
TEST_F(FolderSync, ADownloadCutWhileTheNextFetchIsOutResumesExactly) {
  std::int64_t id = synced_account(0);
  struct Case {
    const char* name;
    const char* folder;
    bool stop;  // otherwise the server drops the connection
  } cases[] = {{"stopped", "INBOX", true}, {"connection_dropped", "Archive", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    imap().seed("alice", c.folder, test::numbered_messages(120));
    const std::int64_t folder = folder_id(id, c.folder);
    StopSignal stop;
    bool cut = false;
    auto log = events_;
    ctx_->events =
        std::make_shared<const Emitter>(WindowSink{[&, log](const std::string& name, const std::string& payload) {
                                                     log->add(name, payload);
                                                     if (name != "mail-changed" || std::exchange(cut, true)) return;
                                                     if (c.stop)
                                                       stop.set();
                                                     else
                                                       imap().kick("alice");
                                                   },
                                                   {}},
                                        nullptr);
    session_for(id);
    {
      StopSignal::Hold hold = stop.hold(slot_->client.abort_handle());
      if (c.stop) {
        EXPECT_THROW(sync_folder(*ctx_, db_, *slot_, id, folder, &stop), SyncStopped);
      } else {
        EXPECT_NE(test::error_of([&] { sync_folder(*ctx_, db_, *slot_, id, folder, &stop); }), "<no error>");
      }
    }
    ASSERT_TRUE(cut);
    const size_t kept = stored(folder).size();
    EXPECT_TRUE(c.stop ? kept == 30 : kept == 30 || kept == 60 || kept == 90) << kept;

    session_for(id);
    sync_folder(*ctx_, db_, *slot_, id, folder);
    std::vector<std::string> all;
    for (int uid = 1; uid <= 120; ++uid) all.push_back(std::to_string(uid));
    EXPECT_EQ(stored(folder), all);
    EXPECT_EQ(count("SELECT COUNT(*) FROM msg_fts WHERE rowid IN (SELECT fts_id FROM messages WHERE folder_id = " +
                    std::to_string(folder) + ")"),
              120);
    slot_.reset();
  }
}

// A worker being replaced may have its batch in flight while the new one runs: told to stop while it
// waited for the batch, it stores nothing; and what the other stored meanwhile is not stored twice.
TEST_F(FolderSync, ABatchInFlightWhileTheWorkerIsReplacedIsNotStoredTwice) {
  struct Case {
    const char* name;
    bool stop;                     // the stop arrives while the batch is fetched
    bool other_worker_stores_one;  // the replacing worker stores UID 2 meanwhile
    std::vector<std::string> stored;
  } cases[] = {
      {"stopped_while_waiting", true, false, {}},
      {"replacement_stored_part_of_it", false, true, {"1 seen", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StopSignal stop;
    test::ScriptedPeer peer;
    test::signed_in(peer)
        .client("{tag} SELECT \"INBOX\"")
        .server("* 2 EXISTS")
        .server("* OK [UIDVALIDITY 7] ok")
        .server("{tag} OK [READ-WRITE] selected")
        .client("{tag} UID FETCH 1:* (UID FLAGS RFC822.SIZE)")
        .server("* 1 FETCH (UID 1 FLAGS (\\Seen) RFC822.SIZE 30)")
        .server("* 2 FETCH (UID 2 FLAGS (\\Seen) RFC822.SIZE 30)")
        .server("{tag} OK fetched")
        .client("{tag} UID FETCH 2,1 (UID FLAGS INTERNALDATE BODY.PEEK[])")
        .check("meanwhile", [&] {
          if (c.stop) stop.set();
          if (c.other_worker_stores_one) {
            Db other = open_database(dir() / "quillstork.db", kWorkerCacheKib);
            sql_execute(other,
                        "INSERT INTO messages(account_id, folder_id, uid) "
                        "SELECT account_id, id, 2 FROM folders WHERE id = (SELECT MAX(id) FROM folders)");
          }
          return std::string();
        });
    for (int uid = 2; uid >= 1; --uid) {
      const std::string raw = "Subject: m" + std::to_string(uid) + "\r\n\r\nbody\r\n";
      peer.server_raw("* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS (\\Seen) BODY[] {" +
                      std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n");
    }
    peer.server("{tag} OK fetched");
    peer.start();

    std::int64_t id = add_account("alice", "secret", false, peer.port());
    sql_execute(db_, "INSERT INTO folders(account_id, path, name, role) VALUES(?1, 'INBOX', 'INBOX', 'inbox')", {id});
    const std::int64_t inbox = db_.last_insert_rowid();
    session_for(id);
    if (c.stop) {
      EXPECT_THROW(sync_folder(*ctx_, db_, *slot_, id, inbox, &stop), SyncStopped);
    } else {
      EXPECT_TRUE(sync_folder(*ctx_, db_, *slot_, id, inbox, &stop).empty());
    }
    EXPECT_TRUE(peer.finish());
    EXPECT_EQ(stored(inbox), c.stored);
    slot_.reset();
  }
}

// The flags answer as servers shape it: in any order, a UID answered twice, items spaced and cased
// freely, untagged data and FETCH responses without UID in between, items the sync does not read
// carrying literals. Stored UIDs 1 to 3 without flags; what is stored after the pass. The server
// lists no new UID, so nothing is downloaded.
TEST_F(FolderSync, TheFlagsAnswerIsReadWhateverItsShape) {
  struct Case {
    const char* name;
    std::string answer;  // the untagged lines of the flags fetch
    std::vector<std::string> stored;
  } cases[] = {
      {"out_of_order_and_one_gone",
       "* 3 FETCH (UID 3 FLAGS (\\Seen) RFC822.SIZE 10)\r\n* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 10)\r\n",
       {"1", "3 seen"}},
      {"a_later_response_for_a_uid_wins",
       "* 1 FETCH (UID 1 FLAGS (\\Seen) RFC822.SIZE 10)\r\n* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 10)\r\n"
       "* 3 FETCH (UID 3 FLAGS () RFC822.SIZE 10)\r\n* 1 FETCH (UID 1 FLAGS (\\Flagged) RFC822.SIZE 10)\r\n",
       {"1 flagged", "2", "3"}},
      {"odd_spacing_case_and_item_order",
       "* 1 FETCH ( uid 1  flags ( \\seen  \\FLAGGED )  rfc822.size 10 )\r\n"
       "* 2 FETCH (FLAGS (\\Answered $Forwarded \\Recent) RFC822.SIZE 10 UID 2)\r\n"
       "* 3 FETCH (RFC822.SIZE 10 UID 3 FLAGS (\\Draft \\Deleted))\r\n",
       {"1 seen flagged", "2 answered", "3 draft"}},
      {"untagged_data_and_responses_without_uid_between",
       "* 1 FETCH (UID 1 FLAGS () RFC822.SIZE 10)\r\n* 4 EXISTS\r\n* 1 RECENT\r\n* OK [ALERT] maintenance soon\r\n"
       "* 2 FETCH (UID 2 FLAGS () RFC822.SIZE 10)\r\n* 2 FETCH (FLAGS (\\Seen))\r\n"
       "* FLAGS (\\Seen \\Flagged)\r\n* 3 FETCH (UID 3 FLAGS (\\Seen) RFC822.SIZE 10)\r\n",
       {"1", "2", "3 seen"}},
      {"items_with_literals",
       "* 1 FETCH (UID 1 X-GM-LABELS ({5}\r\nInbox \"Two\") FLAGS (\\Seen) RFC822.SIZE 10)\r\n"
       "* 2 FETCH (UID 2 BODY[HEADER.FIELDS (X-A)] {10}\r\nX-A: b\r\n\r\n FLAGS (\\Flagged) RFC822.SIZE 10)\r\n"
       "* 3 FETCH (UID 3 FLAGS () RFC822.SIZE 10)\r\n",
       {"1 seen", "2 flagged", "3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedPeer peer;
    up_to_the_flags_fetch(peer, 3).server_raw(c.answer).server("{tag} OK fetched");
    peer.start();

    std::int64_t id = scripted_account(peer, 3);
    EXPECT_TRUE(sync(id, inbox_).empty());
    EXPECT_TRUE(peer.finish());
    EXPECT_EQ(stored(inbox_), c.stored);
    slot_.reset();
  }
}

// The stored list is read while the server answers; a message that another connection deletes
// meanwhile is missing from it as from a read after the answer: its UID is new and downloaded.
TEST_F(FolderSync, RowsAnotherConnectionChangesWhileTheServerAnswersCount) {
  const std::string raw = "Subject: m2\r\n\r\nbody\r\n";
  test::ScriptedPeer peer;
  up_to_the_flags_fetch(peer, 2)
      .check("another connection deletes UID 2",
             [&] {
               Db other = open_database(dir() / "quillstork.db", kWorkerCacheKib);
               sql_execute(other, "DELETE FROM messages WHERE uid = 2");
               return std::string();
             })
      .server("* 1 FETCH (UID 1 FLAGS (\\Seen) RFC822.SIZE 10)")
      .server("* 2 FETCH (UID 2 FLAGS (\\Seen) RFC822.SIZE 10)")
      .server("{tag} OK fetched")
      .client("{tag} UID FETCH 2 (UID FLAGS INTERNALDATE BODY.PEEK[])")
      .server_raw("* 2 FETCH (UID 2 FLAGS (\\Seen) BODY[] {" + std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n")
      .server("{tag} OK fetched");
  peer.start();

  std::int64_t id = scripted_account(peer, 2);
  EXPECT_TRUE(sync(id, inbox_).empty());
  EXPECT_TRUE(peer.finish());
  EXPECT_THAT(stored(inbox_), ElementsAre("1 seen", "2 seen"));
}

TEST_F(FolderSync, FolderThatIsGoneAnswersEmptyWithoutACommand) {
  std::int64_t id = synced_account(0);
  size_t before = imap().client_lines("alice").size();
  EXPECT_TRUE(sync(id, 9999).empty());
  EXPECT_EQ(imap().client_lines("alice").size(), before);
}

}  // namespace
}  // namespace qs
