// Moves and deletions that meet duplicates, expunges, folders made anew and a mailing list's copy of
// a message, against Dovecot: after two passes no row is left without a UID, every row holds the
// bytes of the server message whose UID it holds, every message the user moved is on the server
// exactly once, in the destination, and every message the user never acted on is where it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "content/mime.hpp"
#include "mail/message_actions.hpp"
#include "store/folders.hpp"
#include "store/message_files.hpp"
#include "sync/pass.hpp"
#include "sync_fixture.hpp"

namespace qs {
namespace {

// A message without a Message-ID.
std::string without_id(const std::string& subject, size_t size) {
  std::string m = test::make_message("x@example.com", subject, size);
  const size_t at = m.find("Message-ID: ");
  return m.erase(at, m.find("\r\n", at) + 2 - at);
}

class MovedCopies : public test::SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    start_imap();
  }

  std::int64_t account() {
    if (!account_) {
      account_ = add_account();
      pass();
    }
    return account_;
  }
  void pass() { sync_account(*ctx_, db_, account_, slot_, PassMode::Full); }

  // The stored row of the message with these bytes in `folder`.
  std::int64_t row(const std::string& folder, const std::string& raw) {
    Stmt st = db_.prepare("SELECT id FROM messages WHERE folder_id = ?1 ORDER BY id");
    st.bind(1, folder_id(account_, folder));
    while (st.step())
      if (body(st.get_i64(0)) == raw) return st.get_i64(0);
    ADD_FAILURE() << "no row in " << folder << " holds the message";
    return -1;
  }
  std::string body(std::int64_t id) {
    const Bytes b = read_message_body(dir(), account_, id);
    return std::string(b.begin(), b.end());
  }

  void move(const std::vector<std::int64_t>& ids, const std::string& dest) {
    Txn txn(db_);
    apply_move(txn, dir(), ids, folder_id(account_, dest), nullptr);
    txn.commit();
  }
  void remove(const std::vector<std::int64_t>& ids) {
    Txn txn(db_);
    apply_delete(txn, dir(), ids);
    txn.commit();
  }

  // Another client makes folder A anew: deleted, made again holding `raws`, under its old
  // UIDVALIDITY when `same_uidvalidity`.
  void make_anew(const std::vector<std::string>& raws, bool same_uidvalidity) {
    const std::string uv = imap().doveadm({"-f", "flow", "mailbox", "status", "-u", "alice", "uidvalidity", "A"});
    const std::string old = uv.substr(uv.find('=') + 1, uv.find_first_of("\r\n") - uv.find('=') - 1);
    imap().doveadm({"mailbox", "delete", "-u", "alice", "A"});
    imap().create_folder("alice", "A");
    if (!raws.empty()) imap().seed("alice", "A", raws);
    if (same_uidvalidity) imap().doveadm({"mailbox", "update", "-u", "alice", "--uid-validity", old, "A"});
  }

  // Two passes, then the store against the server: each folder's rows hold, UID by UID, the bytes
  // the server holds; each of `moved` is on the server once, in `dest`; each message of `untouched`
  // once, in the folder named with it.
  void two_passes_then_in_step(const std::vector<std::string>& moved, const std::string& dest = "Archive",
                               const std::vector<std::pair<std::string, std::string>>& untouched = {}) {
    testing::internal::CaptureStderr();
    pass();
    pass();
    const std::string log = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(log);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ops"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE uid IS NULL"), 0);
    std::map<std::string, int> on_server;
    std::map<std::string, std::string> where;
    for (const std::string& folder : imap().folders("alice")) {
      SCOPED_TRACE(folder);
      std::map<std::uint32_t, std::string> server, here;
      for (auto& [uid, raw] : imap().messages("alice", folder)) {
        ++on_server[raw];
        where[raw] = folder;
        server[uid] = std::move(raw);
      }
      Stmt st = db_.prepare("SELECT id, uid FROM messages WHERE folder_id = ?1 AND uid IS NOT NULL");
      st.bind(1, folder_id(account_, folder));
      while (st.step()) here[static_cast<std::uint32_t>(st.get_i64(1))] = body(st.get_i64(0));
      EXPECT_EQ(here.size(), server.size());
      EXPECT_TRUE(here == server) << "a row's bytes differ from its server message's";
    }
    for (const std::string& raw : moved) {
      EXPECT_EQ(on_server[raw], 1) << read_message_id(raw).value_or(raw.substr(0, 200));
      EXPECT_EQ(where[raw], dest);
    }
    for (const auto& [raw, folder] : untouched) {
      EXPECT_EQ(on_server[raw], 1) << raw.substr(0, 200);
      EXPECT_EQ(where[raw], folder);
    }
  }

  std::int64_t account_ = 0;
};

// A list copy with the moved message's Message-ID is in the destination already, once or twice,
// and another client expunged the moved message before the move reached the server: its copy
// here still goes up.
TEST_F(MovedCopies, TheDestinationHoldsTheMessageIdAlready) {
  for (int copies : {1, 2}) {
    SCOPED_TRACE(copies);
    const std::string id = "list" + std::to_string(copies) + "@example.com";
    const std::string mine = test::make_message(id, "mine", 700);
    std::vector<std::string> list_copies;
    for (int i = 0; i < copies; ++i) list_copies.push_back(test::make_message(id, "list " + std::to_string(i), 900));
    imap().seed("alice", "INBOX", {mine});
    imap().seed("alice", "Archive", list_copies);
    if (account_) pass();
    account();
    move({row("INBOX", mine)}, "Archive");
    imap().expunge("alice", "INBOX", imap().uids("alice", "INBOX"));
    two_passes_then_in_step({mine});
  }
}

// Two messages with one Message-ID and other bodies are two messages: moved plainly, and out of a
// folder made anew that no longer holds them.
TEST_F(MovedCopies, TwoMovedMessagesShareAMessageId) {
  const std::string one = test::make_message("twin@example.com", "one", 500);
  const std::string two = test::make_message("twin@example.com", "two", 800);
  const std::string three = test::make_message("other-twin@example.com", "three", 600);
  const std::string four = test::make_message("other-twin@example.com", "four", 900);
  imap().seed("alice", "INBOX", {one, two});
  imap().seed("alice", "A", {three, four, test::make_message("a@example.com", "a")});
  account();
  move({row("INBOX", one), row("INBOX", two)}, "Archive");
  two_passes_then_in_step({one, two});

  move({row("A", three), row("A", four)}, "Archive");
  make_anew({test::make_message("b@example.com", "b")}, false);
  two_passes_then_in_step({one, two, three, four});
}

// The moved message went by another client's hand, and a message with its Message-ID but another
// body arrives where its copy waits: the copy does not take that message's UID, and goes up.
TEST_F(MovedCopies, AWaitingCopyMeetsAnotherBodyWithItsMessageId) {
  const std::string mine = test::make_message("same@example.com", "mine", 600);
  const std::string other = test::make_message("same@example.com", "someone else's", 1200);
  imap().seed("alice", "INBOX", {mine});
  account();
  move({row("INBOX", mine)}, "Archive");
  imap().expunge("alice", "INBOX", imap().uids("alice", "INBOX"));
  imap().seed("alice", "Archive", {other});
  two_passes_then_in_step({mine});
}

// Folder A made anew under its UIDVALIDITY holds its messages one UID later: the move and the
// deletion follow their own messages, not the UIDs.
TEST_F(MovedCopies, AFolderMadeAnewHoldsTheMessageOneUidLater) {
  const std::vector<std::string> a = test::numbered_messages(5, "a");
  imap().seed("alice", "A", a);
  account();
  move({row("A", a[1])}, "Archive");
  remove({row("A", a[2])});
  std::vector<std::string> shifted = {test::make_message("first@example.com", "first")};
  shifted.insert(shifted.end(), a.begin(), a.end());
  make_anew(shifted, true);
  two_passes_then_in_step({a[1]});
  std::vector<std::string> left;
  for (auto& [uid, raw] : imap().messages("alice", "A")) left.push_back(raw);
  EXPECT_THAT(left, ::testing::ElementsAre(shifted[0], a[0], a[3], a[4]));
}

// Messages without a Message-ID moved plainly, and out of a folder made anew that no longer
// holds them.
TEST_F(MovedCopies, MessagesWithoutAMessageId) {
  const std::string one = without_id("one", 500), two = without_id("two", 700), three = without_id("three", 900);
  imap().seed("alice", "INBOX", {one});
  imap().seed("alice", "A", {two, three});
  account();
  move({row("INBOX", one)}, "Archive");
  two_passes_then_in_step({one});

  move({row("A", two), row("A", three)}, "Archive");
  make_anew({test::make_message("b@example.com", "b")}, false);
  two_passes_then_in_step({one, two, three});
}

// A mailing list's copy of t2 carries its Message-ID with other bytes. Folder A is made anew under
// its UIDVALIDITY and holds the list's copy instead of t2, under t2's old UID or another: the user's
// deletion of t2 removes nothing, and the move of t2 touches nothing in A and sends t2's own copy
// up to Archive.
TEST_F(MovedCopies, AListsCopyInAFolderMadeAnewIsNotTheUsersMessage) {
  struct Case {
    const char* name;
    bool move;
    bool under_the_old_uid;
  } cases[] = {
      {"deletion_list_copy_under_another_uid", false, false},
      {"move_list_copy_under_another_uid", true, false},
      {"deletion_list_copy_under_the_old_uid", false, true},
      {"move_list_copy_under_the_old_uid", true, true},
  };
  std::vector<std::string> moved;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const std::string t1 = test::make_message("t1-" + name + "@example.com", "t1", 500);
    const std::string t2 = test::make_message("t2-" + name + "@example.com", "t2", 454);
    const std::string t3 = test::make_message("t3-" + name + "@example.com", "t3", 600);
    const std::string list_copy = test::make_message("t2-" + name + "@example.com", "[list] t2", 908);
    if (account_) {
      make_anew({t1, t2, t3}, false);
      pass();
    } else {
      imap().seed("alice", "A", {t1, t2, t3});
      account();
    }
    if (c.move) {
      move({row("A", t2)}, "Archive");
      moved.push_back(t2);
    } else {
      remove({row("A", t2)});
    }
    make_anew(c.under_the_old_uid ? std::vector{t1, list_copy, t3} : std::vector{t1, t3, list_copy}, true);
    two_passes_then_in_step(moved, "Archive", {{t1, "A"}, {t3, "A"}, {list_copy, "A"}});
    EXPECT_EQ(imap().messages("alice", "A").size(), 3u);
  }
}

// t9 has no server size here (imported, or stored before sizes were kept) and is meant for Archive,
// where another client put a list's copy of it: t9's row does not take the list copy's UID, and t9
// goes up beside it.
TEST_F(MovedCopies, AMessageWithoutAServerSizeMeetsAListsCopy) {
  struct Case {
    const char* name;
    std::function<void(const std::string& t9)> place;
  } cases[] = {
      {"moved_from_a_local_folder",
       [this](const std::string& t9) {
         sql_execute(db_,
                     "INSERT INTO folders(account_id, path, name, delim, local) VALUES(?1, ?2, 'Imported', '/', 1)",
                     {account_, std::string_view(std::string(kLocalPathPrefix) + "Imported")});
         const std::int64_t local = folder_id(account_, std::string(kLocalPathPrefix) + "Imported");
         move({store_local(account_, local, t9)}, "Archive");
       }},
      {"waiting_in_the_folder_without_a_size",
       [this](const std::string& t9) { store_local(account_, folder_id(account_, "Archive"), t9); }},
  };
  account();
  std::vector<std::string> placed;
  std::vector<std::pair<std::string, std::string>> lists;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = std::string("t9-") + c.name + "@example.com";
    const std::string t9 = test::make_message(id, "t9", 618);
    const std::string list_copy = test::make_message(id, "[list] t9", 908);
    imap().seed("alice", "Archive", {list_copy});
    c.place(t9);
    ASSERT_EQ(count("SELECT COUNT(*) FROM messages WHERE server_size IS NOT NULL AND uid IS NULL"), 0);
    placed.push_back(t9);
    lists.emplace_back(list_copy, "Archive");
    two_passes_then_in_step(placed, "Archive", lists);
  }
}

}  // namespace
}  // namespace qs
