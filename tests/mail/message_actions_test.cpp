// Flags, moves and deletion through the commands, against the real store: the rows, the queued
// server changes of every case of the move table, the accounts announced, and rollbacks that leave
// every row and message file as they were. No server: the accounts have no workers here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mail/message_actions.hpp"
#include "mail/texts.hpp"
#include "mail_fixture.hpp"
#include "store/folders.hpp"
#include "store/message_files.hpp"
#include "store/texts.hpp"
#include "sync/ops.hpp"
#include "util/json_write.hpp"

namespace qs::test {
namespace {

using ::testing::ElementsAre;

struct QueuedOp {
  std::int64_t account_id;
  Op op;
  bool operator==(const QueuedOp&) const = default;
};
void PrintTo(const QueuedOp& q, std::ostream* os) { *os << q.account_id << " " << write_op(q.op); }

class MessageActions : public SeededMail {
 protected:
  std::string ids_json(const std::vector<std::int64_t>& ids) { return nlohmann::json(ids).dump(); }

  Answer call(const std::string& name, const nlohmann::json& args) { return host().call(name, args.dump()); }

  std::vector<QueuedOp> ops() {
    std::vector<QueuedOp> out;
    auto db = state().main_db.lock();
    Stmt st = db->prepare("SELECT account_id, payload FROM ops ORDER BY id");
    while (st.step()) out.push_back({st.get_i64(0), read_op(st.get_text(1))});
    return out;
  }

  std::int64_t folder_of(std::int64_t id) {
    return scalar("SELECT folder_id FROM messages WHERE id = " + std::to_string(id));
  }
  bool has_file(std::int64_t account, std::int64_t id) {
    return std::filesystem::exists(sealed_message_path(host().data_dir(), account, id));
  }
  std::int64_t count(const std::string& table) { return scalar("SELECT count(*) FROM " + table); }

  // The "accounts" of every "mail-changed" so far.
  std::vector<nlohmann::json> announced() {
    std::vector<nlohmann::json> out;
    for (const auto& e : host().shell().events())
      if (e.name == "mail-changed") out.push_back(nlohmann::json::parse(e.payload_json)["accounts"]);
    return out;
  }

  Folder local_folder(std::int64_t account, const std::string& name, std::optional<Folder> parent = std::nullopt) {
    auto db = state().main_db.lock();
    return create_local_folder(*db, account, name, parent);
  }

  std::int64_t with_id(std::int64_t account, std::int64_t folder, const std::string& message_id, TestMessage m = {}) {
    m.extra_headers = "Message-ID: <" + message_id + ">\r\n";
    return add_message(account, folder, m);
  }

  // Makes every later insert into `table` (or update of messages, with "UPDATE OF folder_id ON
  // messages") fail inside the operation's transaction.
  void fail_on(const std::string& event_and_table, const std::string& when = "") {
    auto db = state().main_db.lock();
    db->exec_batch("CREATE TEMP TRIGGER injected BEFORE " + event_and_table + (when.empty() ? "" : " WHEN " + when) +
                   " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  }

  // Rows of messages, folders, ops and full-text, and which message files exist.
  struct Snapshot {
    std::vector<std::vector<std::int64_t>> messages;
    std::int64_t folders = 0, ops = 0, fts = 0;
    std::vector<std::filesystem::path> files;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() {
    Snapshot s;
    {
      auto db = state().main_db.lock();
      Stmt st =
          db->prepare("SELECT id, account_id, folder_id, coalesce(uid, -1), seen, flagged FROM messages ORDER BY id");
      while (st.step())
        s.messages.push_back(
            {st.get_i64(0), st.get_i64(1), st.get_i64(2), st.get_i64(3), st.get_i64(4), st.get_i64(5)});
    }
    s.folders = count("folders");
    s.ops = count("ops");
    s.fts = count("msg_fts");
    for (const auto& e : std::filesystem::recursive_directory_iterator(host().data_dir() / "mail"))
      if (e.is_regular_file()) s.files.push_back(e.path());
    std::sort(s.files.begin(), s.files.end());
    return s;
  }
};

TEST_F(MessageActions, FlagsQueueOneChangePerServerFolderAndNoneForLocalOnes) {
  const Folder local = local_folder(1, "Kept");
  const std::int64_t kept = add_message(1, local.id, {});
  const std::int64_t with = with_id(1, inbox1, "a@x");
  Answer a = call("set_flag", {{"ids", {m2, kept, m7, with, m2}}, {"flag", "seen"}, {"value", true}});
  ASSERT_EQ(a, (Answer{true, "null"}));
  for (std::int64_t id : {m2, kept, m7, with})
    EXPECT_EQ(scalar("SELECT seen FROM messages WHERE id = " + std::to_string(id)), 1);
  EXPECT_THAT(ops(),
              ElementsAre(QueuedOp{1, Op{Op::Flags{"INBOX", {Target{}, Target{std::nullopt, "a@x"}}, "\\Seen", true}}},
                          QueuedOp{1, Op{Op::Flags{"Projects", {Target{}}, "\\Seen", true}}}));
  EXPECT_THAT(announced(), ElementsAre(nlohmann::json{1}));

  // Local messages only: rows change, nothing is queued and no account is touched.
  ASSERT_TRUE(call("set_flag", {{"ids", {kept}}, {"flag", "flagged"}, {"value", true}}).ok);
  EXPECT_EQ(scalar("SELECT flagged FROM messages WHERE id = " + std::to_string(kept)), 1);
  EXPECT_EQ(count("ops"), 2);
  EXPECT_EQ(announced().back(), nlohmann::json::array());
}

TEST_F(MessageActions, FlagsAcrossSeveralSlicesOfOneFolder) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 401; ++i) ids.push_back(add_message(2, inbox2, {.subject = "n" + std::to_string(i)}));
  ASSERT_TRUE(call("set_flag", {{"ids", ids}, {"flag", "answered"}, {"value", true}}).ok);
  EXPECT_EQ(scalar("SELECT count(*) FROM messages WHERE answered = 1"), 401);
  auto q = ops();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].account_id, 2);
  EXPECT_EQ(q[0].op.targets()->size(), 401u);
}

TEST_F(MessageActions, UnknownFlagsChangeNothing) {
  for (const std::string flag : {"draft", "Seen", "", "deleted"}) {
    EXPECT_EQ(call("set_flag", {{"ids", {m1}}, {"flag", flag}, {"value", false}}),
              (Answer{false, json::json_string(mail_texts::unknown_flag(flag))}))
        << flag;
  }
  EXPECT_EQ(scalar("SELECT seen FROM messages WHERE id = " + std::to_string(m1)), 1);
  EXPECT_EQ(count("ops"), 0);
  EXPECT_TRUE(announced().empty());
}

TEST_F(MessageActions, RefusalsBeforeAnythingChanges) {
  std::vector<std::int64_t> many(100001, m1);
  EXPECT_EQ(call("set_flag", {{"ids", many}, {"flag", "seen"}, {"value", false}}),
            (Answer{false, json::json_string(mail_texts::kTooManyMessages)}));
  EXPECT_EQ(call("move_messages", {{"ids", {m1}}, {"folderId", 999}}),
            (Answer{false, json::json_string(mail_texts::kFolderGone)}));
  EXPECT_EQ(folder_of(m1), inbox1);
  // Ids that name no message: an empty change, still announced.
  EXPECT_EQ(call("move_messages", {{"ids", {12345}}, {"folderId", projects1}}), (Answer{true, "null"}));
  EXPECT_THAT(announced(), ElementsAre(nlohmann::json::array()));
}

TEST_F(MessageActions, MoveWithinAServerAccount) {
  const std::int64_t with = with_id(1, inbox1, "keep@x");
  const std::int64_t without_file = m3;
  ASSERT_TRUE(call("move_messages", {{"ids", {with, without_file, m7}}, {"folderId", projects1}}).ok);
  // m7 was there already; every moved row, with a Message-ID or without, waits in the destination
  // for the server's copy.
  EXPECT_THAT(ops(),
              ElementsAre(QueuedOp{1, Op{Op::Move{"INBOX", {Target{std::nullopt, "keep@x"}, Target{}}, "Projects"}}}));
  EXPECT_EQ(folder_of(with), projects1);
  EXPECT_EQ(folder_of(without_file), projects1);
  EXPECT_EQ(scalar("SELECT count(*) FROM pending_removals"), 0);
  EXPECT_TRUE(has_file(1, with));
  EXPECT_THAT(announced(), ElementsAre(nlohmann::json{1}));

  // Already in the destination: nothing changes, no account is touched.
  ASSERT_TRUE(call("move_messages", {{"ids", {with}}, {"folderId", projects1}}).ok);
  EXPECT_EQ(count("ops"), 1);
  EXPECT_EQ(announced().back(), nlohmann::json::array());
}

TEST_F(MessageActions, MoveBetweenServerAndLocalFolders) {
  const Folder local = local_folder(1, "Kept");
  const std::int64_t with = with_id(1, inbox1, "k@x", {.seen = true, .flagged = true});
  ASSERT_TRUE(call("move_messages", {{"ids", {with, m1}}, {"folderId", local.id}}).ok);
  EXPECT_THAT(ops(), ElementsAre(QueuedOp{1, Op{Op::Delete{"INBOX", {Target{std::nullopt, "k@x"}, Target{}}}}}));
  EXPECT_EQ(folder_of(with), local.id);
  EXPECT_EQ(folder_of(m1), local.id);

  ASSERT_TRUE(call("move_messages", {{"ids", {m1, with}}, {"folderId", projects1}}).ok);
  const auto q = ops();
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[1], (QueuedOp{1, Op{Op::Append{"Projects", m1, {"\\Seen"}, true}}}));
  EXPECT_EQ(q[2], (QueuedOp{1, Op{Op::Append{"Projects", with, {"\\Seen", "\\Flagged"}, false}}}));
  EXPECT_EQ(folder_of(m1), projects1);
  EXPECT_EQ(scalar("SELECT count(*) FROM messages WHERE uid IS NOT NULL AND id IN (" + std::to_string(m1) + "," +
                   std::to_string(with) + ")"),
            0);

  // Local to local: the rows alone.
  const Folder other = local_folder(1, "Other");
  const std::int64_t here = add_message(1, local.id, {});
  ASSERT_TRUE(call("move_messages", {{"ids", {here}}, {"folderId", other.id}}).ok);
  EXPECT_EQ(folder_of(here), other.id);
  EXPECT_EQ(count("ops"), 3);
}

TEST_F(MessageActions, MoveToAnotherAccountCopiesAndAnnouncesBoth) {
  const std::int64_t with = with_id(1, inbox1, "c@x", {.subject = "copied", .date = 777, .seen = true});
  const Folder local = local_folder(1, "Kept");
  const std::int64_t from_local = add_message(1, local.id, {.subject = "from local"});
  ASSERT_TRUE(call("move_messages", {{"ids", {with, m2, from_local}}, {"folderId", inbox2}}).ok);

  EXPECT_EQ(scalar("SELECT count(*) FROM messages WHERE id IN (" + std::to_string(with) + "," + std::to_string(m2) +
                   "," + std::to_string(from_local) + ")"),
            0);
  EXPECT_FALSE(has_file(1, with));
  EXPECT_EQ(scalar("SELECT count(*) FROM pending_removals"), 0);
  std::vector<std::int64_t> copies;
  {
    auto db = state().main_db.lock();
    Stmt st = db->prepare("SELECT id, seen, flagged, date, uid IS NULL FROM messages WHERE account_id = 2 AND id > " +
                          std::to_string(m9) + " ORDER BY id");
    while (st.step()) {
      copies.push_back(st.get_i64(0));
      EXPECT_EQ(st.get_i64(4), 1);
    }
  }
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(scalar("SELECT date FROM messages WHERE id = " + std::to_string(copies[1])), 777);
  EXPECT_EQ(scalar("SELECT flagged FROM messages WHERE id = " + std::to_string(copies[2])), 1);
  for (std::int64_t id : copies) EXPECT_TRUE(has_file(2, id));
  // The local group (path with its leading NUL) comes first, then INBOX.
  EXPECT_THAT(ops(), ElementsAre(QueuedOp{2, Op{Op::Append{"INBOX", copies[0], {}, true}}},
                                 QueuedOp{2, Op{Op::Append{"INBOX", copies[1], {"\\Seen"}, false}}},
                                 QueuedOp{2, Op{Op::Append{"INBOX", copies[2], {"\\Flagged"}, true}}},
                                 QueuedOp{1, Op{Op::Delete{"INBOX", {Target{std::nullopt, "c@x"}, Target{}}}}}));
  EXPECT_THAT(announced(), ElementsAre(nlohmann::json{1, 2}));
}

TEST_F(MessageActions, MoveToAnotherAccountWithAMissingFileMovesNothing) {
  std::filesystem::remove(sealed_message_path(host().data_dir(), 1, m2));
  const Snapshot before = snapshot();
  EXPECT_EQ(call("move_messages", {{"ids", {m1, m2}}, {"folderId", inbox2}}),
            (Answer{false, json::json_string("That message is missing from this computer")}));
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(announced().empty());
}

// The copies for another account come from sources parsed before the lock only while each one's
// account and stored date still hold; the first try asks for them before it changes anything.
TEST_F(MessageActions, MovesToAnotherAccountUseOnlySourcesThatStillHold) {
  const std::int64_t date_of_m1 = scalar("SELECT date FROM messages WHERE id = " + std::to_string(m1));
  const std::int64_t date_of_m2 = scalar("SELECT date FROM messages WHERE id = " + std::to_string(m2));
  const std::int64_t date_of_m3 = scalar("SELECT date FROM messages WHERE id = " + std::to_string(m3));
  const auto subject_of = [&](std::int64_t id) {
    auto db = state().main_db.lock();
    Stmt st = db->prepare("SELECT subject FROM messages WHERE id = " + std::to_string(id));
    return st.step() ? st.get_text(0) : std::string();
  };
  const std::string subject_of_m2 = subject_of(m2), subject_of_m3 = subject_of(m3);
  const Snapshot before = snapshot();
  {
    MoveFileWork outside;
    auto db = state().main_db.lock();
    Txn txn(*db);
    // Within one account there is nothing to read: the move runs at once.
    EXPECT_EQ(apply_move(txn, host().data_dir(), {m4}, projects1, &outside), (TouchedAccounts{1}));
    try {
      apply_move(txn, host().data_dir(), {m3, m1, m2}, inbox2, &outside);
      ADD_FAILURE() << "no copies were asked for";
    } catch (const CopiesWanted& wanted) {
      ASSERT_EQ(wanted.messages.size(), 3u);
      EXPECT_EQ(wanted.messages[0].id, m3);
      EXPECT_EQ(wanted.messages[0].date, date_of_m3);
      EXPECT_EQ(wanted.messages[2].account_id, 1);
    }
    // Asked before anything of that move changed.
    Stmt st =
        db->prepare("SELECT count(*) FROM messages WHERE account_id = 1 AND folder_id = " + std::to_string(inbox1) +
                    " AND id IN (" + std::to_string(m1) + "," + std::to_string(m2) + "," + std::to_string(m3) + ")");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_i64(0), 3);
  }
  EXPECT_EQ(snapshot(), before);

  // A source whose account or date no longer holds is read again from its file.
  const auto source = [](std::int64_t account, std::int64_t date) {
    return prepare_message(
        MessageInput{.raw = "Subject: parsed before\r\n\r\nbody", .account_id = account, .arrival = date});
  };
  MoveFileWork outside;
  outside.sources = CopySources{};
  outside.sources->emplace(m1, source(1, date_of_m1));
  outside.sources->emplace(m2, source(2, date_of_m2));
  outside.sources->emplace(m3, source(1, date_of_m3 + 1));
  {
    auto db = state().main_db.lock();
    Txn txn(*db);
    EXPECT_EQ(apply_move(txn, host().data_dir(), {m1, m2, m3}, inbox2, &outside), (TouchedAccounts{1, 2}));
    txn.commit();
  }
  auto db = state().main_db.lock();
  Stmt st = db->prepare("SELECT subject, date FROM messages WHERE account_id = 2 AND id > " + std::to_string(m9) +
                        " ORDER BY id");
  std::vector<std::pair<std::string, std::int64_t>> copies;
  while (st.step()) copies.emplace_back(st.get_text(0), st.get_i64(1));
  EXPECT_THAT(copies, ElementsAre(std::pair<std::string, std::int64_t>{"parsed before", date_of_m1},
                                  std::pair<std::string, std::int64_t>{subject_of_m2, date_of_m2},
                                  std::pair<std::string, std::int64_t>{subject_of_m3, date_of_m3}));
  // The deleted sources' files were handed over, not removed.
  EXPECT_EQ(outside.removals.files.size(), 3u);
  EXPECT_TRUE(has_file(1, m1));
}

TEST_F(MessageActions, TrashDeletesWhatIsInTrashOrLocalAndMovesTheRest) {
  const Folder local = local_folder(1, "Kept");
  const std::int64_t kept = add_message(1, local.id, {});
  const std::int64_t inbox = with_id(1, inbox1, "i@x");
  // The server's size goes with every message, so the replay can tell it from another message with
  // its Message-ID, and check the UID of one without any.
  {
    auto db = state().main_db.lock();
    sql_execute(*db, "UPDATE messages SET server_size = 700 WHERE id IN (?1, ?2)", {m5, inbox});
  }
  ASSERT_TRUE(call("move_to_role", {{"ids", {m5, kept, inbox, m8}}, {"role", "trash"}}).ok);
  for (std::int64_t gone : {m5, kept, m8})
    EXPECT_EQ(scalar("SELECT count(*) FROM messages WHERE id = " + std::to_string(gone)), 0) << gone;
  EXPECT_FALSE(has_file(1, m5));
  EXPECT_FALSE(has_file(1, kept));
  EXPECT_EQ(folder_of(inbox), trash1);
  // Account 2 has no trash folder: its message goes for good.
  EXPECT_THAT(ops(), ElementsAre(QueuedOp{1, Op{Op::Delete{"Trash", {Target{std::nullopt, std::nullopt, 700}}}}},
                                 QueuedOp{1, Op{Op::Move{"INBOX", {Target{std::nullopt, "i@x", 700}}, "Trash"}}},
                                 QueuedOp{2, Op{Op::Delete{"INBOX", {Target{}}}}}));
  EXPECT_THAT(announced(), ElementsAre(nlohmann::json{1, 2}));
}

TEST_F(MessageActions, RoleMovesRefuseUnknownRolesAndArchiveToALocalFolder) {
  for (const std::string role : {"Archive", "inbox", ""})
    EXPECT_EQ(call("move_to_role", {{"ids", {m1}}, {"role", role}}),
              (Answer{false, json::json_string(mail_texts::kUnknownRole)}));
  // With a server archive folder in place, no server is needed to make one.
  const std::int64_t archive1 = add_folder(1, "Archive", "archive");
  const Folder local = local_folder(1, "Old mail");
  const Folder other = local_folder(2, "Elsewhere");
  struct Case {
    std::string value;
    std::int64_t expected;
  } cases[] = {
      {std::to_string(local.id), local.id},
      {"+" + std::to_string(local.id), local.id},
      {" " + std::to_string(local.id), archive1},
      {std::to_string(local.id) + "x", archive1},
      {"", archive1},
      {std::to_string(other.id), archive1},
      {std::to_string(projects1), archive1},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(call("set_setting", {{"key", "archive_local_1"}, {"value", c.value}}).ok);
    const std::int64_t id = with_id(1, inbox1, "a" + c.value + "@x");
    ASSERT_TRUE(call("move_to_role", {{"ids", {id}}, {"role", "archive"}}).ok) << c.value;
    EXPECT_EQ(folder_of(id), c.expected) << "'" << c.value << "'";
  }
}

TEST_F(MessageActions, ARoleMoveFailingForOneAccountRollsBackTheOthers) {
  add_folder(2, "Junk", "junk");
  // Account 2's junk folder loses its role once account 1's move is queued, inside the transaction.
  {
    auto db = state().main_db.lock();
    db->exec_batch(
        "CREATE TEMP TRIGGER hide AFTER INSERT ON ops BEGIN "
        "UPDATE folders SET role = '' WHERE role = 'junk' AND account_id = 2; END");
  }
  const Snapshot before = snapshot();
  EXPECT_EQ(call("move_to_role", {{"ids", {m8, m1}}, {"role", "junk"}}),
            (Answer{false, json::json_string(mail_texts::no_role_folder("junk"))}));
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(folder_of(m1), inbox1);
  EXPECT_TRUE(announced().empty());
}

// Each path that removes message files, failing after its deletion: every row and file stays.
TEST_F(MessageActions, FailedDeletionsLeaveRowsAndFiles) {
  const Folder local = local_folder(1, "Kept");
  const std::int64_t kept = add_message(1, local.id, {});
  const std::int64_t with = with_id(1, inbox1, "w@x");
  struct Case {
    const char* name;
    std::string trigger;
    std::string command;
    nlohmann::json args;
  } cases[] = {
      // Local group deleted first, then the server group's Delete cannot be queued.
      {"trash", "INSERT ON ops", "move_to_role", {{"ids", {kept, m5}}, {"role", "trash"}}},
      // The move is queued, then re-pointing the rows fails.
      {"server move",
       "UPDATE OF folder_id ON messages",
       "move_messages",
       {{"ids", {with, m1}}, {"folderId", projects1}}},
      // Copies are written for account 2, then their uploads cannot be queued.
      {"other account", "INSERT ON ops", "move_messages", {{"ids", {m1, m2}}, {"folderId", inbox2}}},
  };
  for (const Case& c : cases) {
    fail_on(c.trigger);
    const Snapshot before = snapshot();
    Answer a = call(c.command, c.args);
    EXPECT_EQ(a, (Answer{false, "\"injected failure\""})) << c.name;
    EXPECT_EQ(snapshot(), before) << c.name;
    auto db = state().main_db.lock();
    db->exec_batch("DROP TRIGGER injected");
  }
  EXPECT_TRUE(announced().empty());
}

class LocalFolders : public MessageActions {
 protected:
  void SetUp() override {
    MessageActions::SetUp();
    projects = local_folder(1, "Projects");
    year = local_folder(1, "2024", projects);
    sibling = local_folder(1, "Projects 2");
    in_projects = add_message(1, projects.id, {});
    in_year = add_message(1, year.id, {});
    in_sibling = add_message(1, sibling.id, {});
  }
  std::vector<std::string> local_names() {
    std::vector<std::string> out;
    auto db = state().main_db.lock();
    for (const Folder& f : list_folders(*db, 1))
      if (f.local) {
        EXPECT_EQ(f.path, std::string(kLocalPathPrefix) + f.name);
        out.push_back(f.name);
      }
    return out;
  }
  std::vector<std::string> events_named(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : host().shell().events())
      if (e.name == name) out.push_back(e.payload_json);
    return out;
  }
  Folder projects, year, sibling;
  std::int64_t in_projects = 0, in_year = 0, in_sibling = 0;
};

TEST_F(LocalFolders, RenameTakesTheSubtreeAlong) {
  EXPECT_EQ(call("rename_folder", {{"folderId", projects.id}, {"name", " Clients "}}), (Answer{true, "null"}));
  EXPECT_THAT(local_names(), ElementsAre("Clients", "Clients/2024", "Projects 2"));
  EXPECT_THAT(events_named("folders-changed"), ElementsAre(R"({"account_id":1})"));
  struct Case {
    std::int64_t folder;
    std::string name;
    std::string answer;
  } refused[] = {
      {projects.id, "Clients", store_texts::folder_exists("Clients")},
      {year.id, "a/b", std::string(store_texts::kFolderNameSlash)},
      {year.id, "  ", std::string(store_texts::kFolderNameEmpty)},
      {inbox1, "Post", std::string(mail_texts::kBuiltInRename)},
      {9999, "x", std::string(mail_texts::kFolderNotFound)},
  };
  for (const Case& c : refused)
    EXPECT_EQ(call("rename_folder", {{"folderId", c.folder}, {"name", c.name}}),
              (Answer{false, json::json_string(c.answer)}))
        << c.name;
  EXPECT_THAT(local_names(), ElementsAre("Clients", "Clients/2024", "Projects 2"));
}

TEST_F(LocalFolders, DeleteTakesTheSubtreeAndItsMessages) {
  EXPECT_EQ(call("delete_folder", {{"folderId", projects.id}}), (Answer{true, "null"}));
  EXPECT_THAT(local_names(), ElementsAre("Projects 2"));
  EXPECT_EQ(scalar("SELECT count(*) FROM messages WHERE id IN (" + std::to_string(in_projects) + "," +
                   std::to_string(in_year) + ")"),
            0);
  EXPECT_FALSE(has_file(1, in_projects));
  EXPECT_FALSE(has_file(1, in_year));
  EXPECT_TRUE(has_file(1, in_sibling));
  // The files went after the lock was released, and so did their records.
  EXPECT_EQ(scalar("SELECT count(*) FROM pending_removals"), 0);
  EXPECT_THAT(events_named("folders-changed"), ElementsAre(R"({"account_id":1})"));
  EXPECT_THAT(events_named("mail-changed"), ElementsAre(R"({"account_id":1})"));
  EXPECT_EQ(call("delete_folder", {{"folderId", trash1}}),
            (Answer{false, json::json_string(mail_texts::kBuiltInDelete)}));
}

TEST_F(LocalFolders, AFailedDeleteLeavesEveryRowAndFile) {
  fail_on("DELETE ON folders", "old.name = 'Projects/2024'");
  const Snapshot before = snapshot();
  EXPECT_EQ(call("delete_folder", {{"folderId", projects.id}}), (Answer{false, "\"injected failure\""}));
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(events_named("folders-changed").empty());
}

TEST_F(LocalFolders, CreateMakesLocalFoldersWhereTheRulesSay) {
  Answer a = call("create_folder", {{"accountId", 1}, {"name", "Inner"}, {"parentId", year.id}});
  ASSERT_TRUE(a.ok) << a.json;
  auto f = nlohmann::json::parse(a.json);
  EXPECT_EQ(f["name"], "Projects/2024/Inner");
  EXPECT_EQ(f["local"], true);
  EXPECT_EQ(call("create_folder", {{"accountId", 1}, {"name", "x"}, {"parentId", inbox1}, {"local", true}}),
            (Answer{false, json::json_string(store_texts::kLocalFolderParent)}));
  // An archive-only account always gets a local folder.
  {
    auto db = state().main_db.lock();
    sql_execute(*db, "UPDATE accounts SET archive = 1 WHERE id = 3");
  }
  a = call("create_folder", {{"accountId", 3}, {"name", "Old"}, {"local", nullptr}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(nlohmann::json::parse(a.json)["local"], true);
}

}  // namespace
}  // namespace qs::test
