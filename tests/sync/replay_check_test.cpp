// The check before a queued change on a folder that may have been made anew: which answers it
// reads, the flag changes it guards, and the moved copies it places when the source lost them.
// Scripted servers for the answers Dovecot does not give (an unasked FETCH with a UID), Dovecot for
// a folder replaced under another client's hands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "content/mime.hpp"
#include "mail/message_actions.hpp"
#include "support/scripted_peer.hpp"
#include "sync/folder_sync.hpp"
#include "sync/ops.hpp"
#include "sync/pass.hpp"
#include "sync/replay.hpp"
#include "sync/texts.hpp"
#include "sync_fixture.hpp"

namespace qs {
namespace {

const std::string kM1 = test::make_message("m1@example.com", "one", 300);
const std::string kM2 = test::make_message("m2@example.com", "two", 400);
const std::string kStranger = test::make_message("stranger@example.com", "stranger", 500);

std::string header_of(const std::string& message_id) { return "Message-ID: <" + message_id + ">\r\n\r\n"; }

// "* uid FETCH (UID uid RFC822.SIZE size BODY[HEADER.FIELDS (MESSAGE-ID)] {n}" and the header.
std::string check_answer(std::uint32_t uid, size_t size, const std::string& message_id) {
  const std::string header = header_of(message_id);
  const std::string u = std::to_string(uid);
  return "* " + u + " FETCH (UID " + u + " RFC822.SIZE " + std::to_string(size) +
         " BODY[HEADER.FIELDS (MESSAGE-ID)] {" + std::to_string(header.size()) + "}\r\n" + header + ")\r\n";
}

void select(test::ScriptedPeer& peer, const std::string& path, int exists, int uidvalidity) {
  peer.client("{tag} SELECT \"" + path + "\"")
      .server("* " + std::to_string(exists) + " EXISTS")
      .server("* OK [UIDVALIDITY " + std::to_string(uidvalidity) + "] ok")
      .server("{tag} OK [READ-WRITE] selected");
}

// The first answer of "UID FETCH 1:* (UID FLAGS RFC822.SIZE)" for the given messages, each \Seen.
void listed(test::ScriptedPeer& peer, const std::vector<std::pair<std::uint32_t, size_t>>& messages) {
  peer.client("{tag} UID FETCH 1:* (UID FLAGS RFC822.SIZE)");
  for (const auto& [uid, size] : messages)
    peer.server("* " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS (\\Seen) RFC822.SIZE " +
                std::to_string(size) + ")");
  peer.server("{tag} OK fetched");
}

// "UID FETCH uid (UID BODY.PEEK[HEADER])" answered with a header holding the Message-ID.
void header_asked(test::ScriptedPeer& peer, std::uint32_t uid, const std::string& message_id) {
  const std::string u = std::to_string(uid);
  peer.client("{tag} UID FETCH " + u + " (UID BODY.PEEK[HEADER])")
      .server_raw("* " + u + " FETCH (UID " + u + " BODY[HEADER] {" + std::to_string(header_of(message_id).size()) +
                  "}\r\n" + header_of(message_id) + ")\r\n")
      .server("{tag} OK fetched");
}

// The upload of m2's waiting copy to Archive, seen, as UID `uid`.
void m2_uploaded(test::ScriptedPeer& peer, std::uint32_t uid) {
  peer.client("{tag} APPEND \"Archive\" (\\Seen) {" + std::to_string(kM2.size()) + "}")
      .server("+ go")
      .client_bytes(kM2 + "\r\n")
      .server("{tag} OK [APPENDUID 9 " + std::to_string(uid) + "] appended");
}

// Two syncs of Archive after a move of m1 and m2 that reached the server for m1 alone: the first
// matches m1 and uploads m2's waiting copy, the second matches the upload.
void archive_after_m1_alone(test::ScriptedPeer& peer) {
  select(peer, "Archive", 1, 9);
  listed(peer, {{1, kM1.size()}});
  header_asked(peer, 1, "m1@example.com");
  m2_uploaded(peer, 2);
  select(peer, "Archive", 2, 9);
  listed(peer, {{1, kM1.size()}, {2, kM2.size()}});
  header_asked(peer, 2, "m2@example.com");
}

// The check's answers for m1 and m2 under UIDs 1 and 2 in INBOX.
void both_held(test::ScriptedPeer& peer) {
  select(peer, "INBOX", 2, 7);
  peer.client("{tag} UID FETCH 1,2 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
      .server_raw(check_answer(1, kM1.size(), "m1@example.com"))
      .server_raw(check_answer(2, kM2.size(), "m2@example.com"));
}

class ReplayCheck : public test::SyncTest {
 protected:
  // An account on `peer` whose INBOX (UIDVALIDITY 7, no MAILBOXID) stores m1 and m2 under UIDs 1
  // and 2 with their sizes, m2 seen, and an empty Archive (UIDVALIDITY 9).
  std::int64_t scripted_account(const test::ScriptedPeer& peer) {
    const std::int64_t id = add_account("alice", "secret", false, peer.port());
    sql_execute(
        db_,
        "INSERT INTO folders(account_id, path, name, role, uidvalidity) VALUES(?1, 'INBOX', 'INBOX', 'inbox', 7),"
        " (?1, 'Archive', 'Archive', 'archive', 9)",
        {id});
    inbox_ = folder_id(id, "INBOX");
    archive_ = folder_id(id, "Archive");
    m1_ = store_local(id, inbox_, kM1, 1);
    m2_ = store_local(id, inbox_, kM2, 2, true);
    sql_execute(db_, "UPDATE messages SET server_size = length(?1) WHERE id = ?2", {std::string_view(kM1), m1_});
    sql_execute(db_, "UPDATE messages SET server_size = length(?1) WHERE id = ?2", {std::string_view(kM2), m2_});
    session_for(id);
    return id;
  }

  // "message-id size" of each stored message of the folder, "-" for the UID when it has none.
  std::vector<std::string> rows(std::int64_t folder) {
    std::vector<std::string> out;
    Stmt st = db_.prepare(
        "SELECT ifnull(uid, '-'), message_id, ifnull(server_size, '?') FROM messages WHERE folder_id = ?1 ORDER BY "
        "uid");
    st.bind(1, folder);
    while (st.step()) out.push_back(st.get_text(0) + " " + st.get_text(1) + " " + st.get_text(2));
    return out;
  }

  void user(const std::function<void(Txn&)>& change) {
    Txn txn(db_);
    change(txn);
    txn.commit();
  }

  std::int64_t ops_left(std::int64_t account) {
    Stmt st = db_.prepare("SELECT COUNT(*) FROM ops WHERE account_id = ?1");
    st.bind(1, account);
    return st.step() ? st.get_i64(0) : -1;
  }

  std::int64_t inbox_ = 0, archive_ = 0, m1_ = 0, m2_ = 0;
};

// Each row is a conversation the replay must hold exactly; with the row's change taken out of the
// replay, the client strays from it.
TEST_F(ReplayCheck, QueuedChangesOnAFolderThatMayHaveBeenMadeAnew) {
  const std::string m2_target =
      R"([{"uid":2,"message_id":"m2@example.com","size":)" + std::to_string(kM2.size()) + "}]";
  const std::string m1_target =
      R"([{"uid":1,"message_id":"m1@example.com","size":)" + std::to_string(kM1.size()) + "}]";
  struct Case {
    const char* name;
    // The user's changes, made here before the replay.
    std::function<void()> change;
    // The server's side after sign-in, up to the replay's end.
    std::function<void(test::ScriptedPeer&)> replay;
    // Then the destination's or the source's sync, if the row checks it: the path and its side.
    std::string synced;
    std::function<void(test::ScriptedPeer&)> sync;
    TouchedFolders touched;
    std::string line;  // the one line written, after "[quillstork] "; empty for none
    // The synchronised folder's rows afterwards.
    std::vector<std::string> rows;
    int syncs = 1;
    std::string capabilities = "IMAP4rev1 UIDPLUS MOVE";
  } cases[] = {
      // A flag change of another client, sent unasked with its UID between the check's answers,
      // tells nothing about the messages: the deletion and the move are carried out.
      {"unasked_fetch_with_uid_and_flags",
       [this] {
         user([&](Txn& txn) { apply_delete(txn, dir(), {m1_}); });
         user([&](Txn& txn) { apply_move(txn, dir(), {m2_}, archive_, nullptr); });
       },
       [](test::ScriptedPeer& peer) {
         select(peer, "INBOX", 2, 7);
         peer.client("{tag} UID FETCH 1,2 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
             .server_raw(check_answer(1, kM1.size(), "m1@example.com"))
             .server("* 1 FETCH (UID 1 FLAGS (\\Seen))")
             .server_raw(check_answer(2, kM2.size(), "m2@example.com"))
             .server("* 2 FETCH (UID 2 FLAGS (\\Flagged))")
             .server("{tag} OK fetched")
             .client("{tag} UID STORE 1 +FLAGS.SILENT (\\Deleted)")
             .server("{tag} OK stored")
             .client("{tag} UID EXPUNGE 1")
             .server("* 1 EXPUNGE")
             .server("{tag} OK expunged");
         // The move's check was answered by the same FETCH.
         select(peer, "INBOX", 1, 7);
         peer.client("{tag} UID MOVE 2 \"Archive\"").server("{tag} OK moved");
       },
       "",
       {},
       {"Archive"},
       "",
       {}},
      // Another message holds the moved one's UID, and the folder holds it nowhere else: it is not
      // moved, and its local copy, which would otherwise wait for a UID for good, goes to the
      // destination by upload with its flags.
      {"move_whose_source_was_replaced",
       [this] { user([&](Txn& txn) { apply_move(txn, dir(), {m2_}, archive_, nullptr); }); },
       [](test::ScriptedPeer& peer) {
         select(peer, "INBOX", 2, 7);
         peer.client("{tag} UID FETCH 2 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
             .server_raw(check_answer(2, kStranger.size(), "stranger@example.com"))
             .server("{tag} OK fetched")
             .client("{tag} UID SEARCH HEADER Message-ID \"m2@example.com\"")
             .server("* SEARCH")
             .server("{tag} OK searched");
       },
       "Archive",
       [](test::ScriptedPeer& peer) {
         select(peer, "Archive", 0, 9);
         m2_uploaded(peer, 1);
         select(peer, "Archive", 1, 9);
         listed(peer, {{1, kM2.size()}});
         header_asked(peer, 1, "m2@example.com");
       },
       {"INBOX", "Archive"},
       std::string(sync_texts::kLeavingTargets) + sync_texts::kUidHoldsAnother + " " + m2_target,
       {"1 m2@example.com " + std::to_string(kM2.size())},
       2},
      // UID 1 holds another message now, and m1 is nowhere else: the flag goes nowhere, and the folder's sync shows the
      // message the server holds there with the server's flags.
      {"flag_change_for_a_uid_that_holds_another",
       [this] { user([&](Txn& txn) { apply_flag_change(txn, {m1_}, "flagged", true); }); },
       [](test::ScriptedPeer& peer) {
         select(peer, "INBOX", 2, 7);
         peer.client("{tag} UID FETCH 1 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
             .server_raw(check_answer(1, kStranger.size(), "stranger@example.com"))
             .server("{tag} OK fetched")
             .client("{tag} UID SEARCH HEADER Message-ID \"m1@example.com\"")
             .server("* SEARCH")
             .server("{tag} OK searched");
       },
       "INBOX",
       [](test::ScriptedPeer& peer) {
         select(peer, "INBOX", 2, 7);
         peer.client("{tag} UID FETCH 1:* (UID FLAGS RFC822.SIZE)")
             .server("* 1 FETCH (UID 1 FLAGS (\\Seen) RFC822.SIZE " + std::to_string(kStranger.size()) + ")")
             .server("* 2 FETCH (UID 2 FLAGS (\\Seen) RFC822.SIZE " + std::to_string(kM2.size()) + ")")
             .server("{tag} OK fetched")
             .client("{tag} UID FETCH 1 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
             .server_raw("* 1 FETCH (UID 1 BODY[HEADER.FIELDS (MESSAGE-ID)] {" +
                         std::to_string(header_of("stranger@example.com").size()) + "}\r\n" +
                         header_of("stranger@example.com") + ")\r\n")
             .server("{tag} OK fetched")
             .client("{tag} UID FETCH 2,1 (UID FLAGS INTERNALDATE BODY.PEEK[])")
             .server_raw("* 2 FETCH (UID 2 FLAGS (\\Seen) BODY[] {" + std::to_string(kM2.size()) + "}\r\n" + kM2 +
                         ")\r\n")
             .server_raw("* 1 FETCH (UID 1 FLAGS (\\Seen) BODY[] {" + std::to_string(kStranger.size()) + "}\r\n" +
                         kStranger + ")\r\n")
             .server("{tag} OK fetched");
       },
       {"INBOX"},
       std::string(sync_texts::kLeavingTargets) + sync_texts::kUidHoldsAnother + " " + m1_target,
       {"1 stranger@example.com " + std::to_string(kStranger.size()),
        "2 m2@example.com " + std::to_string(kM2.size())}},
      // Another client expunges m2 while the check reads it: the move takes m1 alone, and m2's
      // copy goes up to Archive.
      {"expunge_during_the_check",
       [this] { user([&](Txn& txn) {
                  apply_move(txn, dir(), {m1_, m2_}, archive_, nullptr);
                }); },
       [](test::ScriptedPeer& peer) {
         both_held(peer);
         peer.server("* 2 EXPUNGE")
             .server("{tag} OK fetched")
             .client("{tag} UID MOVE 1 \"Archive\"")
             .server("* OK [COPYUID 9 1 1] moved")
             .server("* 1 EXPUNGE")
             .server("{tag} OK moved");
       },
       "Archive",
       archive_after_m1_alone,
       {"Archive"},
       std::string(sync_texts::kLeavingTargets) + sync_texts::kGoneFromFolder + " " + m2_target + "; " +
           sync_texts::kRestCarriedOut,
       {"1 m1@example.com " + std::to_string(kM1.size()), "2 m2@example.com " + std::to_string(kM2.size())},
       2},
      // The server's COPYUID names UID 1 alone: m2 went by another client's hand meanwhile.
      {"copyuid_naming_fewer",
       [this] { user([&](Txn& txn) {
                  apply_move(txn, dir(), {m1_, m2_}, archive_, nullptr);
                }); },
       [](test::ScriptedPeer& peer) {
         both_held(peer);
         peer.server("{tag} OK fetched")
             .client("{tag} UID MOVE 1,2 \"Archive\"")
             .server("* OK [COPYUID 9 1 1] moved")
             .server("* 1 EXPUNGE")
             .server("* 1 EXPUNGE")
             .server("{tag} OK moved");
       },
       "Archive",
       archive_after_m1_alone,
       {"Archive"},
       std::string(sync_texts::kLeavingTargets) + sync_texts::kGoneFromFolder + " " + m2_target + "; " +
           sync_texts::kRestCarriedOut,
       {"1 m1@example.com " + std::to_string(kM1.size()), "2 m2@example.com " + std::to_string(kM2.size())},
       2},
      // MOVE refused since m2 was expunged meanwhile: looked for again, m1 is moved alone.
      {"expungeissued_to_move",
       [this] { user([&](Txn& txn) {
                  apply_move(txn, dir(), {m1_, m2_}, archive_, nullptr);
                }); },
       [](test::ScriptedPeer& peer) {
         both_held(peer);
         peer.server("{tag} OK fetched")
             .client("{tag} UID MOVE 1,2 \"Archive\"")
             .server("{tag} NO [EXPUNGEISSUED] Some of the requested messages no longer exist")
             .client("{tag} UID SEARCH UID 1,2")
             .server("* 2 EXPUNGE")
             .server("* SEARCH 1")
             .server("{tag} OK searched")
             .client("{tag} UID MOVE 1 \"Archive\"")
             .server("* OK [COPYUID 9 1 1] moved")
             .server("* 1 EXPUNGE")
             .server("{tag} OK moved");
       },
       "Archive",
       archive_after_m1_alone,
       {"Archive"},
       std::string(sync_texts::kLeavingTargets) + sync_texts::kGoneFromFolder + " " + m2_target + "; " +
           sync_texts::kRestCarriedOut,
       {"1 m1@example.com " + std::to_string(kM1.size()), "2 m2@example.com " + std::to_string(kM2.size())},
       2},
      // The same without MOVE: COPY refused, then m1 copied and expunged alone.
      {"expungeissued_to_copy",
       [this] { user([&](Txn& txn) {
                  apply_move(txn, dir(), {m1_, m2_}, archive_, nullptr);
                }); },
       [](test::ScriptedPeer& peer) {
         both_held(peer);
         peer.server("{tag} OK fetched")
             .client("{tag} UID COPY 1,2 \"Archive\"")
             .server("{tag} NO [EXPUNGEISSUED] Some of the requested messages no longer exist")
             .client("{tag} UID SEARCH UID 1,2")
             .server("* SEARCH 1")
             .server("{tag} OK searched")
             .client("{tag} UID COPY 1 \"Archive\"")
             .server("{tag} OK [COPYUID 9 1 1] copied")
             .client("{tag} UID STORE 1 +FLAGS.SILENT (\\Deleted)")
             .server("{tag} OK stored")
             .client("{tag} UID EXPUNGE 1")
             .server("* 1 EXPUNGE")
             .server("{tag} OK expunged");
       },
       "Archive",
       archive_after_m1_alone,
       {"Archive"},
       std::string(sync_texts::kLeavingTargets) + sync_texts::kGoneFromFolder + " " + m2_target + "; " +
           sync_texts::kRestCarriedOut,
       {"1 m1@example.com " + std::to_string(kM1.size()), "2 m2@example.com " + std::to_string(kM2.size())},
       2,
       "IMAP4rev1 UIDPLUS"},
      // UID 1 holds another message, and m1 is at UID 2 now: the deletion follows m1 there.
      {"deletion_found_under_another_uid",
       [this] { user([&](Txn& txn) { apply_delete(txn, dir(), {m1_}); }); },
       [](test::ScriptedPeer& peer) {
         select(peer, "INBOX", 2, 7);
         peer.client("{tag} UID FETCH 1 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
             .server_raw(check_answer(1, kStranger.size(), "stranger@example.com"))
             .server("{tag} OK fetched")
             .client("{tag} UID SEARCH HEADER Message-ID \"m1@example.com\"")
             .server("* SEARCH 2")
             .server("{tag} OK searched")
             .client("{tag} UID FETCH 2 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
             .server_raw(check_answer(2, kM1.size(), "m1@example.com"))
             .server("{tag} OK fetched")
             .client("{tag} UID STORE 2 +FLAGS.SILENT (\\Deleted)")
             .server("{tag} OK stored")
             .client("{tag} UID EXPUNGE 2")
             .server("* 2 EXPUNGE")
             .server("{tag} OK expunged");
       },
       "",
       {},
       {"INBOX"},
       std::string(sync_texts::kLeavingTargets) + sync_texts::kFoundUnderAnotherUid + " " + m1_target,
       {}},
      // A broken server sends another message's header for UID 1 before the real one: the look-up
      // finds m1 under its own UID, and the deletion is carried out there without a line.
      {"wrong_message_id_before_the_real_one",
       [this] { user([&](Txn& txn) { apply_delete(txn, dir(), {m1_}); }); },
       [](test::ScriptedPeer& peer) {
         select(peer, "INBOX", 2, 7);
         peer.client("{tag} UID FETCH 1 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
             .server_raw(check_answer(1, kStranger.size(), "stranger@example.com"))
             .server_raw(check_answer(1, kM1.size(), "m1@example.com"))
             .server("{tag} OK fetched")
             .client("{tag} UID SEARCH HEADER Message-ID \"m1@example.com\"")
             .server("* SEARCH 1")
             .server("{tag} OK searched")
             .client("{tag} UID FETCH 1 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
             .server_raw(check_answer(1, kM1.size(), "m1@example.com"))
             .server("{tag} OK fetched")
             .client("{tag} UID STORE 1 +FLAGS.SILENT (\\Deleted)")
             .server("{tag} OK stored")
             .client("{tag} UID EXPUNGE 1")
             .server("* 1 EXPUNGE")
             .server("{tag} OK expunged");
       },
       "",
       {},
       {"INBOX"},
       "",
       {}},
      // A broken server repeats another message's header for UID 1 after the real answer: the
      // first answer holds, and the deletion is carried out.
      {"unasked_answer_with_another_message_id",
       [this] { user([&](Txn& txn) { apply_delete(txn, dir(), {m1_}); }); },
       [](test::ScriptedPeer& peer) {
         select(peer, "INBOX", 2, 7);
         peer.client("{tag} UID FETCH 1 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])")
             .server_raw(check_answer(1, kM1.size(), "m1@example.com"))
             .server_raw(check_answer(1, kStranger.size(), "stranger@example.com"))
             .server("{tag} OK fetched")
             .client("{tag} UID STORE 1 +FLAGS.SILENT (\\Deleted)")
             .server("{tag} OK stored")
             .client("{tag} UID EXPUNGE 1")
             .server("* 1 EXPUNGE")
             .server("{tag} OK expunged");
       },
       "",
       {},
       {},
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedPeer peer;
    test::signed_in(peer, c.capabilities);
    c.replay(peer);
    if (c.sync) c.sync(peer);
    peer.client("{tag} LOGOUT").server("* BYE").server("{tag} OK bye");
    peer.start();

    const std::int64_t id = scripted_account(peer);
    c.change();
    // Each row has an account of its own; the line names the last change queued.
    Stmt payload = db_.prepare("SELECT payload FROM ops ORDER BY id DESC LIMIT 1");
    ASSERT_TRUE(payload.step());
    const std::string last_payload = payload.get_text(0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(replay_ops(*ctx_, db_, *slot_, id), c.touched);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.line.empty() ? std::string() : "[quillstork] " + c.line + " (" + last_payload + ")\n");
    EXPECT_EQ(ops_left(id), 0);
    if (c.sync) {
      const std::int64_t folder = folder_id(id, c.synced);
      for (int i = 0; i < c.syncs; ++i) sync_folder(*ctx_, db_, *slot_, id, folder);
      EXPECT_EQ(rows(folder), c.rows);
      EXPECT_EQ(stored(folder).front(), "1 seen");  // the server's flags, not the queued ones
    }
    slot_->client.logout();
    EXPECT_TRUE(peer.finish());
    slot_.reset();
  }
}

// An upload refused before its literal (a user over quota) is a refusal: the folder's sync says so
// with the server's reason and goes on, and the row waits with the size it was to have. Once the
// refusal is lifted it goes up once, and the next sync takes the server's copy for it.
TEST_F(ReplayCheck, AnUploadRefusedBeforeItsLiteralWaitsForALaterSync) {
  test::ScriptedPeer peer;
  test::signed_in(peer);
  select(peer, "Archive", 0, 9);
  peer.client("{tag} APPEND \"Archive\" (\\Seen) {" + std::to_string(kM2.size()) + "}")
      .server("{tag} NO [OVERQUOTA] Over quota");
  select(peer, "Archive", 0, 9);
  m2_uploaded(peer, 1);
  select(peer, "Archive", 1, 9);
  listed(peer, {{1, kM2.size()}});
  header_asked(peer, 1, "m2@example.com");
  peer.client("{tag} LOGOUT").server("* BYE").server("{tag} OK bye");
  peer.start();

  const std::int64_t id = scripted_account(peer);
  // m2 waits in Archive for a UID, with no size stored yet.
  sql_execute(db_, "UPDATE messages SET folder_id = ?1, uid = NULL, server_size = NULL WHERE id = ?2", {archive_, m2_});
  const std::string waiting = "- m2@example.com " + std::to_string(kM2.size());
  testing::internal::CaptureStderr();
  sync_folder(*ctx_, db_, *slot_, id, archive_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("[quillstork] ") + sync_texts::kCopyNotUploaded + "Archive: No Response: Over quota\n");
  EXPECT_EQ(rows(archive_), std::vector<std::string>{waiting});

  sync_folder(*ctx_, db_, *slot_, id, archive_);
  EXPECT_EQ(rows(archive_), std::vector<std::string>{waiting});
  sync_folder(*ctx_, db_, *slot_, id, archive_);
  EXPECT_EQ(rows(archive_), std::vector<std::string>{"1 m2@example.com " + std::to_string(kM2.size())});
  slot_->client.logout();
  EXPECT_TRUE(peer.finish());
  slot_.reset();
}

// As a user meets it: folder A is deleted on the server and B renamed to A under A's UIDVALIDITY,
// after this computer stored both and the user moved A's second message to Archive and flagged its
// third. The move cannot be made from A any more; its copy goes to Archive by upload, the flag goes
// nowhere, and after two passes every folder holds here what the server holds, each row with a UID.
TEST_F(ReplayCheck, AReplacedFolderOnDovecotWithAQueuedMoveAndFlagChange) {
  start_imap();
  imap().seed("alice", "A", test::numbered_messages(5, "a"));
  std::vector<std::string> b_raws;
  for (int i = 1; i <= 8; ++i)
    b_raws.push_back(test::make_message("b" + std::to_string(i) + "@example.com", "b " + std::to_string(i), 900));
  imap().seed("alice", "B", b_raws);
  const std::int64_t id = add_account();
  sync_account(*ctx_, db_, id, slot_, PassMode::Full);
  auto row_of = [&](const std::string& message_id) {
    Stmt st = db_.prepare("SELECT id FROM messages WHERE folder_id = ?1 AND message_id = ?2");
    st.bind(1, folder_id(id, "A")).bind(2, message_id);
    return st.step() ? st.get_i64(0) : -1;
  };
  user([&](Txn& txn) { apply_move(txn, dir(), {row_of("a2@example.com")}, folder_id(id, "Archive"), nullptr); });
  user([&](Txn& txn) { apply_flag_change(txn, {row_of("a3@example.com")}, "flagged", true); });

  const std::string uv = imap().doveadm({"-f", "flow", "mailbox", "status", "-u", "alice", "uidvalidity", "A"});
  const std::string a_uidvalidity = uv.substr(uv.find('=') + 1, uv.find_first_of("\r\n") - uv.find('=') - 1);
  imap().doveadm({"mailbox", "delete", "-u", "alice", "A"});
  imap().doveadm({"mailbox", "rename", "-u", "alice", "B", "A"});
  imap().doveadm({"mailbox", "update", "-u", "alice", "--uid-validity", a_uidvalidity, "A"});

  testing::internal::CaptureStderr();
  sync_account(*ctx_, db_, id, slot_, PassMode::Full);
  sync_account(*ctx_, db_, id, slot_, PassMode::Full);
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr(std::string(sync_texts::kCopiesUploaded) + "Archive: 1"));
  EXPECT_EQ(ops_left(id), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE uid IS NULL"), 0);
  for (const std::string& folder : imap().folders("alice")) {
    SCOPED_TRACE(folder);
    std::multiset<std::string> server, here;
    for (std::uint32_t uid : imap().uids("alice", folder)) {
      const std::string raw = imap().message("alice", folder, uid);
      server.insert(read_message_id(raw).value_or("") + " " + std::to_string(raw.size()));
    }
    Stmt st = db_.prepare("SELECT ifnull(message_id, ''), ifnull(server_size, -1) FROM messages WHERE folder_id = ?1");
    st.bind(1, folder_id(id, folder));
    while (st.step()) here.insert(st.get_text(0) + " " + std::to_string(st.get_i64(1)));
    EXPECT_EQ(here, server);
  }
  EXPECT_EQ(imap().uids("alice", "Archive").size(), 1u);
  EXPECT_EQ(imap().flags("alice", "A", 3), "");
}

}  // namespace
}  // namespace qs
