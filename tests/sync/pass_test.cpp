// Sync passes against a real Dovecot (and a scripted server for a broken folder list): folder
// discovery with roles, selectability, removal of vanished folders, the inbox and changes passes,
// archive-only and deleted accounts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "store/folders.hpp"
#include "support/scripted_peer.hpp"
#include "sync/ops.hpp"
#include "sync/pass.hpp"
#include "sync_fixture.hpp"

namespace qs {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

class Pass : public test::SyncTest {
 protected:
  void pass(std::int64_t account, PassMode mode) { sync_account(*ctx_, db_, account, slot_, mode); }

  // path -> "role" (with "!" when not selectable) of the account's server folders.
  std::map<std::string, std::string> folders_of(std::int64_t account) {
    std::map<std::string, std::string> out;
    Stmt st = db_.prepare("SELECT path, role, selectable FROM folders WHERE account_id = ?1 AND local = 0");
    st.bind(1, account);
    while (st.step()) out[st.get_text(0)] = st.get_text(1) + (st.get_i64(2) ? "" : "!");
    return out;
  }

  std::vector<std::string> sent_after(size_t mark) {
    auto lines = imap().client_lines("alice");
    std::vector<std::string> out;
    for (size_t i = mark; i < lines.size(); ++i) out.push_back(lines[i].substr(lines[i].find(' ') + 1));
    return out;
  }
};

TEST_F(Pass, RolesFromSpecialUseOrFromNames) {
  for (bool with_flags : {true, false}) {
    SCOPED_TRACE(with_flags ? "special-use" : "names only");
    auto boxes = test::standard_mailboxes(with_flags);
    boxes.push_back({"Spam", ""});  // a second junk folder by name: never a second role
    start_imap({.mailboxes = boxes});
    std::int64_t id = add_account();
    pass(id, PassMode::Full);
    auto roles = folders_of(id);
    EXPECT_EQ(roles["INBOX"], "inbox");
    EXPECT_EQ(roles["Drafts"], "drafts");
    EXPECT_EQ(roles["Sent"], "sent");
    EXPECT_EQ(roles["Trash"], "trash");
    EXPECT_EQ(roles["Archive"], "archive");
    EXPECT_EQ((roles["Junk"] == "junk") + (roles["Spam"] == "junk"), 1);
    if (with_flags) {
      EXPECT_EQ(roles["Spam"], "");
    }
    EXPECT_EQ(events_->named("folders-changed"), std::vector<nlohmann::json>{nlohmann::json({{"account_id", id}})});
    // Full passes go through the folders in role order: inbox, drafts, sent, …, archive, junk, trash.
    std::vector<std::string> selects;
    for (const auto& l : imap().client_lines("alice"))
      if (l.find(" SELECT ") != std::string::npos) selects.push_back(l.substr(l.find(" SELECT ") + 8));
    ASSERT_GE(selects.size(), 3u);
    EXPECT_EQ(selects[0], "\"INBOX\"");
    EXPECT_EQ(selects[1], "\"Drafts\"");
    EXPECT_EQ(selects[2], "\"Sent\"");
    EXPECT_EQ(selects.back(), "\"Trash\"");
    slot_.reset();
    events_->clear();
  }
}

TEST_F(Pass, ParentsThatHoldOnlyFoldersAreNeverSelected) {
  start_imap({.mailboxes = {}, .separator = "/"});
  imap().seed("alice", "Projects/2026/Q1", {test::make_message("q1@example.com", "q1")});
  imap().seed("alice", "Caf&AOk-", {test::make_message("cafe@example.com", "cafe")});
  std::int64_t id = add_account();
  pass(id, PassMode::Full);

  auto roles = folders_of(id);
  EXPECT_EQ(roles["Projects"], "!");
  EXPECT_EQ(roles["Projects/2026"], "!");
  EXPECT_EQ(roles["Projects/2026/Q1"], "");
  EXPECT_THAT(imap().client_lines("alice"), Not(Contains(HasSubstr("SELECT \"Projects\""))));
  EXPECT_EQ(stored(folder_id(id, "Projects/2026/Q1")).size(), 1u);
  EXPECT_EQ(load_folder(db_, folder_id(id, "Caf&AOk-"))->name, "Caf\xc3\xa9");
}

TEST_F(Pass, FoldersGoneFromTheServerGoWithTheirMail) {
  start_imap();
  imap().seed("alice", "Old", {test::make_message("old@example.com", "old")});
  std::int64_t id = add_account();
  pass(id, PassMode::Full);
  std::int64_t old = folder_id(id, "Old");
  ASSERT_EQ(stored(old).size(), 1u);
  sql_execute(db_, "INSERT INTO folders(account_id, path, name, delim, local) VALUES(?1, ?2, 'Keep', '/', 1)",
              {id, std::string_view(std::string(kLocalPathPrefix) + "Keep")});

  auto other = imap().other_client("alice");
  other.command("DELETE \"Old\"");
  other.logout();
  pass(id, PassMode::Full);
  EXPECT_EQ(folder_id(id, "Old"), -1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE folder_id = " + std::to_string(old)), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM folders WHERE local = 1"), 1);
}

TEST_F(Pass, InboxAndChangesPassesTouchOnlyWhatTheyNeed) {
  start_imap();
  imap().seed("alice", "INBOX", test::numbered_messages(2));
  imap().create_folder("alice", "Caf&AOk-");
  std::int64_t id = add_account();

  // Before any folder is stored, an inbox pass is a full one.
  pass(id, PassMode::Inbox);
  EXPECT_THAT(imap().client_lines("alice"), Contains(HasSubstr("LIST \"\" *")));

  size_t mark = imap().client_lines("alice").size();
  events_->clear();
  pass(id, PassMode::Changes);
  EXPECT_THAT(sent_after(mark), IsEmpty());
  EXPECT_THAT(events_->statuses(), IsEmpty());

  pass(id, PassMode::Inbox);
  EXPECT_THAT(sent_after(mark), ElementsAre("SELECT \"INBOX\"", "UID FETCH 1:* (UID FLAGS RFC822.SIZE)"));
  EXPECT_THAT(events_->statuses(), ElementsAre("syncing INBOX"));

  // A replayed move brings its destination into a changes pass, shown by its decoded name.
  mark = imap().client_lines("alice").size();
  events_->clear();
  enqueue_op(db_, id, Op{Op::Move{"INBOX", {{1, std::nullopt}}, "Caf&AOk-"}});
  pass(id, PassMode::Changes);
  EXPECT_THAT(events_->statuses(), ElementsAre("syncing Caf\xc3\xa9", "syncing Caf\xc3\xa9 0/1"));
  EXPECT_THAT(sent_after(mark), Not(Contains(HasSubstr("LIST"))));
  EXPECT_EQ(stored(folder_id(id, "Caf&AOk-")).size(), 1u);
}

TEST_F(Pass, ArchiveOnlyAndRemovedAccounts) {
  start_imap();
  std::int64_t archived = add_account("alice", "secret", true);
  pass(archived, PassMode::Full);
  EXPECT_THAT(events_->all(), IsEmpty());
  EXPECT_FALSE(slot_.has_value());
  EXPECT_THAT(imap().connections(), IsEmpty());

  EXPECT_EQ(test::error_of([&] { pass(9999, PassMode::Full); }), "account removed");
}

TEST_F(Pass, WrongPasswordFailsAfterConnecting) {
  start_imap();
  std::int64_t id = add_account("alice", "wrong");
  EXPECT_EQ(test::error_of([&] { pass(id, PassMode::Full); }), "sign-in failed: No Response: Authentication failed.");
  EXPECT_THAT(events_->statuses(), ElementsAre("syncing Connecting"));
  EXPECT_FALSE(slot_.has_value());
}

// A folder the server refuses to open does not keep the folders after it from their turn; the pass
// still fails with the refusal, so the status shows it.
TEST_F(Pass, AFolderTheServerRefusesDoesNotStopTheOthers) {
  start_imap({.mailboxes = {{"Broken", ""}, {"Zeta", ""}}});
  imap().seed("alice", "Broken", {test::make_message("b@example.com", "b")});
  imap().seed("alice", "Zeta", {test::make_message("z@example.com", "z")});
  std::string path = imap().doveadm({"mailbox", "path", "-u", "alice", "Broken"});
  while (!path.empty() && std::isspace(static_cast<unsigned char>(path.back()))) path.pop_back();
  ASSERT_TRUE(std::filesystem::is_directory(path)) << path;
  std::filesystem::permissions(path, std::filesystem::perms::none);  // the server cannot open it

  std::int64_t id = add_account();
  auto in_zeta = [&] {
    return count("SELECT COUNT(*) FROM messages WHERE folder_id = " + std::to_string(folder_id(id, "Zeta")));
  };
  // A full pass takes Broken before Zeta.
  EXPECT_THAT(test::error_of([&] { pass(id, PassMode::Full); }), HasSubstr("No Response"));
  EXPECT_EQ(in_zeta(), 1);

  // A changes pass that two changes sent to Broken and to Zeta, in that order.
  imap().seed("alice", "Zeta", {test::make_message("z2@example.com", "z2")});
  enqueue_op(db_, id, Op{Op::Flags{"Broken", {{1, std::nullopt}}, "\\Seen", true}});  // refused: dropped
  enqueue_op(db_, id, Op{Op::Move{"INBOX", {}, "Zeta"}});
  testing::internal::CaptureStderr();
  EXPECT_THAT(test::error_of([&] { pass(id, PassMode::Changes); }), HasSubstr("No Response"));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(in_zeta(), 2);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST_F(Pass, AListWithoutTheInboxRemovesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> list_lines;
  } cases[] = {
      {"empty", {}},
      {"no_inbox", {"* LIST (\\HasNoChildren) \"/\" \"Other\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScriptedPeer peer;
    test::signed_in(peer, "IMAP4rev1 IDLE").client("{tag} LIST \"\" *");
    for (const auto& l : c.list_lines) peer.server(l);
    peer.server("{tag} OK listed").client_closes();
    peer.start();
    std::int64_t id = add_account("alice", "secret", false, peer.port());
    add_folder(id, "INBOX", "inbox");
    add_folder(id, "Kept");
    EXPECT_EQ(test::error_of([&] { pass(id, PassMode::Full); }), "The server did not list an inbox");
    slot_.reset();
    EXPECT_TRUE(peer.finish());
    EXPECT_EQ(count("SELECT COUNT(*) FROM folders WHERE account_id = " + std::to_string(id)), 2);
  }
}

}  // namespace
}  // namespace qs
