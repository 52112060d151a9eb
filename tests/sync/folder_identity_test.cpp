// A folder made anew on the server under the UIDVALIDITY it had: told by its MAILBOXID, or without
// one by sizes and Message-IDs, so the store never shows a message under another's UID; and a
// queued deletion that never reaches a message the user did not delete. Scripted servers for the
// exact conversations, Dovecot for a folder replaced under another client's hands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

using ::testing::IsEmpty;

class FolderIdentity : public test::SyncTest {
 protected:
  // An account on `peer` whose INBOX (UIDVALIDITY 7, MAILBOXID `mailbox_id` unless empty) stores
  // `raws` under UIDs 1, 2, … with the server sizes `sizes`; its session open.
  std::int64_t scripted_account(const test::ScriptedPeer& peer, const std::string& mailbox_id,
                                const std::vector<std::string>& raws, const std::vector<std::uint32_t>& sizes) {
    std::int64_t id = add_account("alice", "secret", false, peer.port());
    sql_execute(db_,
                "INSERT INTO folders(account_id, path, name, role, uidvalidity, mailbox_id) "
                "VALUES(?1, 'INBOX', 'INBOX', 'inbox', 7, NULLIF(?2, ''))",
                {id, std::string_view(mailbox_id)});
    inbox_ = db_.last_insert_rowid();
    for (size_t i = 0; i < raws.size(); ++i) {
      const std::int64_t row = store_local(id, inbox_, raws[i], static_cast<std::uint32_t>(i + 1));
      sql_execute(db_, "UPDATE messages SET server_size = ?1 WHERE id = ?2", {std::int64_t{sizes[i]}, row});
    }
    session_for(id);
    return id;
  }

  // "uid message-id server-size" of each stored message of INBOX, and their row ids.
  std::vector<std::string> inbox_rows() {
    std::vector<std::string> out;
    Stmt st = db_.prepare("SELECT uid, message_id, server_size FROM messages WHERE folder_id = ?1 ORDER BY uid");
    st.bind(1, inbox_);
    while (st.step()) out.push_back(std::to_string(st.get_i64(0)) + " " + st.get_text(1) + " " + st.get_text(2));
    return out;
  }
  std::vector<std::int64_t> inbox_ids() {
    std::vector<std::int64_t> out;
    Stmt st = db_.prepare("SELECT id FROM messages WHERE folder_id = ?1 ORDER BY uid");
    st.bind(1, inbox_);
    while (st.step()) out.push_back(st.get_i64(0));
    return out;
  }

  std::string stored_mailbox_id() {
    Stmt st = db_.prepare("SELECT ifnull(mailbox_id, '') FROM folders WHERE id = ?1");
    st.bind(1, inbox_);
    return st.step() ? st.get_text(0) : "<no folder>";
  }

  std::int64_t inbox_ = 0;
};

void select_answer(test::ScriptedPeer& peer, int exists, const std::string& mailbox_id) {
  peer.client("{tag} SELECT \"INBOX\"")
      .server("* " + std::to_string(exists) + " EXISTS")
      .server("* OK [UIDVALIDITY 7] ok");
  if (!mailbox_id.empty()) peer.server("* OK [MAILBOXID (" + mailbox_id + ")] ok");
  peer.server("{tag} OK [READ-WRITE] selected");
}

void flags_answer(test::ScriptedPeer& peer, const std::vector<std::uint32_t>& sizes) {
  peer.client("{tag} UID FETCH 1:* (UID FLAGS RFC822.SIZE)");
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string uid = std::to_string(i + 1);
    peer.server("* " + uid + " FETCH (UID " + uid + " FLAGS () RFC822.SIZE " + std::to_string(sizes[i]) + ")");
  }
  peer.server("{tag} OK fetched");
}

// `items` of each UID 1, 2, … as one literal, under the item name `name`.
void literal_answer(test::ScriptedPeer& peer, const std::string& name, const std::vector<std::string>& items,
                    bool newest_first) {
  for (size_t n = 0; n < items.size(); ++n) {
    const size_t i = newest_first ? items.size() - 1 - n : n;
    const std::string uid = std::to_string(i + 1);
    peer.server_raw("* " + uid + " FETCH (UID " + uid + " FLAGS () " + name + " {" + std::to_string(items[i].size()) +
                    "}\r\n" + items[i] + ")\r\n");
  }
  peer.server("{tag} OK fetched");
}

std::vector<std::uint32_t> sizes_of(const std::vector<std::string>& raws, std::uint32_t plus = 0) {
  std::vector<std::uint32_t> out;
  for (const std::string& r : raws) out.push_back(static_cast<std::uint32_t>(r.size()) + plus);
  return out;
}

// One pass over the folder, and then a second over the same server: the store holds the server's
// mailbox after the first, and the second asks nothing beyond SELECT and the flags fetch.
TEST_F(FolderIdentity, AFolderMadeAnewIsResetAndOneThatHoldsIsNotFetchedAgain) {
  const std::vector<std::string> old_raws = {test::make_message("old1@example.com", "old 1", 300),
                                             test::make_message("old2@example.com", "old 2", 300)};
  const std::vector<std::string> new_raws = {test::make_message("new1@example.com", "new 1", 500),
                                             test::make_message("new2@example.com", "new 2", 700)};
  auto header = [](const std::string& id) { return "Message-ID: <" + id + ">\r\n\r\n"; };
  struct Case {
    const char* name;
    std::string stored_mailbox_id;
    std::string server_mailbox_id;
    bool made_anew;
    // The answer to the Message-ID check; none when the check must not be asked.
    std::vector<std::string> headers;
  } cases[] = {
      {"another_mailbox_id", "F-old", "F-new", true, {}},
      {"no_mailbox_id_other_sizes_other_message_ids",
       "",
       "",
       true,
       {header("new1@example.com"), header("new2@example.com")}},
      {"no_mailbox_id_sizes_counted_anew", "", "", false, {header("old1@example.com"), header("old2@example.com")}},
      {"mailbox_id_holds_sizes_counted_anew", "F-old", "F-old", false, {}},
      // A store from before MAILBOXID was kept learns it without a reset.
      {"mailbox_id_first_reported", "", "F-one", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string>& server_raws = c.made_anew ? new_raws : old_raws;
    // Sizes that change although the messages stay: the server counts them differently now.
    const std::vector<std::uint32_t> server_sizes = sizes_of(server_raws, c.made_anew ? 0 : 11);
    test::ScriptedPeer peer;
    test::signed_in(peer);
    select_answer(peer, 2, c.server_mailbox_id);
    flags_answer(peer, server_sizes);
    if (!c.headers.empty()) {
      peer.client("{tag} UID FETCH 1:2 (UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
      literal_answer(peer, "BODY[HEADER.FIELDS (MESSAGE-ID)]", c.headers, false);
    }
    if (c.made_anew) {
      peer.client("{tag} UID FETCH 2,1 (UID FLAGS INTERNALDATE BODY.PEEK[])");
      literal_answer(peer, "BODY[]", server_raws, true);
    }
    select_answer(peer, 2, c.server_mailbox_id);
    flags_answer(peer, server_sizes);
    peer.client("{tag} LOGOUT").server("* BYE").server("{tag} OK bye");
    peer.start();

    const std::int64_t id = scripted_account(peer, c.stored_mailbox_id, old_raws, sizes_of(old_raws));
    const std::vector<std::int64_t> rows_before = inbox_ids();
    sync_folder(*ctx_, db_, *slot_, id, inbox_);
    const std::vector<std::string> want = {
        "1 " + std::string(c.made_anew ? "new1" : "old1") + "@example.com " + std::to_string(server_sizes[0]),
        "2 " + std::string(c.made_anew ? "new2" : "old2") + "@example.com " + std::to_string(server_sizes[1])};
    EXPECT_EQ(inbox_rows(), want);
    EXPECT_EQ(stored_mailbox_id(), c.server_mailbox_id);
    if (!c.made_anew) {
      EXPECT_EQ(inbox_ids(), rows_before);  // nothing downloaded again
    }
    sync_folder(*ctx_, db_, *slot_, id, inbox_);
    EXPECT_EQ(inbox_rows(), want);
    slot_->client.logout();
    EXPECT_TRUE(peer.finish());
    slot_.reset();
  }
}

// A deletion queued for the message the user saw under UID 1 and 3, after the folder was made anew:
// those UIDs hold other messages now (another Message-ID; for the one without, another size) and
// are left alone with one line that names them and says the rest was carried out; UID 2 still
// holds its message and is deleted.
TEST_F(FolderIdentity, AQueuedDeletionLeavesAUidThatHoldsAnotherMessageAlone) {
  const std::string no_id = "Subject: no id\r\n\r\nbody\r\n";
  test::ScriptedPeer peer;
  test::signed_in(peer, "IMAP4rev1 UIDPLUS");
  select_answer(peer, 3, "");
  peer.client("{tag} UID FETCH 1,2,3 (UID RFC822.SIZE BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
  const std::vector<std::string> headers = {"Message-ID: <stranger@example.com>\r\n\r\n",
                                            "Message-ID: <two@example.com>\r\n\r\n", "\r\n"};
  for (size_t i = 0; i < headers.size(); ++i) {
    const std::string uid = std::to_string(i + 1);
    peer.server_raw("* " + uid + " FETCH (UID " + uid + " RFC822.SIZE " + std::to_string(no_id.size() + i) +
                    " BODY[HEADER.FIELDS (MESSAGE-ID)] {" + std::to_string(headers[i].size()) + "}\r\n" + headers[i] +
                    ")\r\n");
  }
  // Message "one" is nowhere else in the folder; the message without a Message-ID cannot be looked for.
  peer.server("{tag} OK fetched")
      .client("{tag} UID SEARCH HEADER Message-ID \"one@example.com\"")
      .server("* SEARCH")
      .server("{tag} OK searched")
      .client("{tag} UID STORE 2 +FLAGS.SILENT (\\Deleted)")
      .server("{tag} OK stored")
      .client("{tag} UID EXPUNGE 2")
      .server("* 2 EXPUNGE")
      .server("{tag} OK expunged")
      .client("{tag} LOGOUT")
      .server("* BYE")
      .server("{tag} OK bye");
  peer.start();

  const std::int64_t id = scripted_account(peer, "", {}, {});
  const Op queued{Op::Delete{"INBOX",
                             {{1, "one@example.com", static_cast<std::uint32_t>(no_id.size())},
                              {2, "two@example.com", static_cast<std::uint32_t>(no_id.size() + 1)},
                              {3, std::nullopt, static_cast<std::uint32_t>(no_id.size())}}}};
  enqueue_op(db_, id, queued);
  testing::internal::CaptureStderr();
  EXPECT_EQ(replay_ops(*ctx_, db_, *slot_, id), TouchedFolders{"INBOX"});
  const auto& targets = std::get<Op::Delete>(queued.change).targets;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("[quillstork] ") + sync_texts::kLeavingTargets +
                                                        sync_texts::kUidHoldsAnother + " " +
                                                        write_targets({targets[0], targets[2]}) + "; " +
                                                        sync_texts::kRestCarriedOut + " (" + write_op(queued) + ")\n");
  slot_->client.logout();
  EXPECT_TRUE(peer.finish());
  Stmt st = db_.prepare("SELECT COUNT(*) FROM ops");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_i64(0), 0);
}

// As a user meets it: folder A is deleted on the server and B renamed to A with A's UIDVALIDITY,
// after this computer stored both and the user deleted A's first message. The pass must not delete
// B's first message, and must leave the store as the server is; a later deletion works as usual.
TEST_F(FolderIdentity, AFolderReplacedOnDovecotUnderItsOldUidValidity) {
  start_imap();
  imap().seed("alice", "A", test::numbered_messages(5, "a"));
  std::vector<std::string> b_raws;
  for (int i = 1; i <= 8; ++i)
    b_raws.push_back(test::make_message("b" + std::to_string(i) + "@example.com", "b " + std::to_string(i), 900));
  imap().seed("alice", "B", b_raws);
  const std::int64_t id = add_account();
  sync_account(*ctx_, db_, id, slot_, PassMode::Full);
  const std::int64_t folder_a = folder_id(id, "A");
  auto stored_ids = [&] {
    std::vector<std::string> out;
    Stmt st = db_.prepare("SELECT message_id FROM messages WHERE folder_id = ?1 ORDER BY uid");
    st.bind(1, folder_a);
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  };
  auto row_of = [&](const std::string& message_id) {
    Stmt st = db_.prepare("SELECT id FROM messages WHERE folder_id = ?1 AND message_id = ?2");
    st.bind(1, folder_a).bind(2, message_id);
    return st.step() ? st.get_i64(0) : -1;
  };
  auto user_deletes = [&](const std::string& message_id) {
    Txn txn(db_);
    apply_delete(txn, dir(), {row_of(message_id)});
    txn.commit();
  };
  ASSERT_EQ(stored_ids().size(), 5u);

  const std::string uv = imap().doveadm({"-f", "flow", "mailbox", "status", "-u", "alice", "uidvalidity", "A"});
  const std::string a_uidvalidity = uv.substr(uv.find('=') + 1, uv.find_first_of("\r\n") - uv.find('=') - 1);
  user_deletes("a1@example.com");
  imap().doveadm({"mailbox", "delete", "-u", "alice", "A"});
  imap().doveadm({"mailbox", "rename", "-u", "alice", "B", "A"});
  imap().doveadm({"mailbox", "update", "-u", "alice", "--uid-validity", a_uidvalidity, "A"});
  ASSERT_EQ(imap().doveadm({"-f", "flow", "mailbox", "status", "-u", "alice", "uidvalidity", "A"}), uv);

  sync_account(*ctx_, db_, id, slot_, PassMode::Full);
  EXPECT_EQ(imap().uids("alice", "A"), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  std::vector<std::string> b_ids;
  for (int i = 1; i <= 8; ++i) b_ids.push_back("b" + std::to_string(i) + "@example.com");
  EXPECT_EQ(stored_ids(), b_ids);
  EXPECT_THAT(client_lines_matching("alice", "EXPUNGE"), IsEmpty());

  user_deletes("b1@example.com");
  sync_account(*ctx_, db_, id, slot_, PassMode::Full);
  EXPECT_EQ(imap().uids("alice", "A"), (std::vector<std::uint32_t>{2, 3, 4, 5, 6, 7, 8}));
  b_ids.erase(b_ids.begin());
  EXPECT_EQ(stored_ids(), b_ids);
}

}  // namespace
}  // namespace qs
