// Organising mail through the commands of a running program against a real Dovecot: every case of
// the move table as the server ends up (and as its log shows the commands), role moves that make a
// missing folder on the server, and folders created, renamed and deleted with non-ASCII names below
// a namespace prefix.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/host_fixture.hpp"
#include "store/accounts.hpp"
#include "store/folders.hpp"
#include "support/dovecot.hpp"
#include "support/smtp_server.hpp"
#include "support/test_ca.hpp"
#include "sync/context.hpp"
#include "sync/named_thread.hpp"
#include "sync/ops.hpp"
#include "util/json_write.hpp"

namespace qs {
namespace {

using test::Answer;
using test::Dovecot;
using test::DovecotOptions;
using test::eventually;
using test::HeadlessHost;
using test::MailboxSpec;
using test::SmtpServer;
using test::TestCa;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

std::string message(const std::string& subject) {
  return "From: Zoe <zoe@example.com>\r\nTo: ann@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <" + subject +
         "@example.com>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nBody of " + subject + ".\r\n";
}

class OnServer : public test::HostTest {
 protected:
  static void SetUpTestSuite() { TestCa::instance(); }
  // The workers' threads end before the process does (a thread still running at exit leaves its
  // TLS state to the leak checker): stop them, end their IDLE waits with the server, then wait.
  void TearDown() override {
    if (host_started_)
      for (std::int64_t id = 1; id <= 4; ++id) stop_sync_worker(*state().sync_context, id);
    imap_.reset();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running_sync_threads() > 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    test::HostTest::TearDown();
    for (std::int64_t id = 1; id <= 4; ++id) {
      try {
        account_credential(id).remove();
      } catch (const std::exception&) {
      }
    }
  }

  AppState& state() { return *host().shell().app_state(); }
  HeadlessHost& run() {
    host_started_ = true;
    return start();
  }
  Dovecot& start_imap(DovecotOptions options) {
    imap_ = std::make_unique<Dovecot>(std::move(options));
    return *imap_;
  }
  Answer call(const std::string& name, const nlohmann::json& args) { return host().call(name, args.dump()); }

  // Saves an account of `imap` through the command; answers its id.
  std::int64_t save(const Dovecot& imap, const std::string& user) {
    nlohmann::json form = {{"name", user},
                           {"email", user + "@example.org"},
                           {"display_name", user},
                           {"color", "#f26a1b"},
                           {"username", user},
                           {"imap_host", "localhost"},
                           {"imap_port", imap.tls_port()},
                           {"imap_security", "tls"},
                           {"smtp_host", "localhost"},
                           {"smtp_port", smtp_.port()},
                           {"smtp_security", "starttls"},
                           {"accept_invalid_certs", false},
                           {"password", "pw"}};
    Answer a = call("save_account", {{"input", form}});
    EXPECT_TRUE(a.ok) << a.json;
    return nlohmann::json::parse(a.json)["id"].get<std::int64_t>();
  }

  std::int64_t scalar(const std::string& sql) {
    auto db = state().main_db.lock();
    Stmt st = db->prepare(sql);
    return st.step() ? st.get_i64(0) : -1;
  }
  std::int64_t id_of(const std::string& subject) {
    return scalar("SELECT id FROM messages WHERE subject = '" + subject + "'");
  }
  std::int64_t folder_id(std::int64_t account, const std::string& path) {
    auto db = state().main_db.lock();
    std::optional<Folder> f = find_folder_by_path(*db, account, path);
    return f ? f->id : -1;
  }
  bool synced(std::int64_t account, std::int64_t messages) {
    return eventually([&] {
      return scalar("SELECT count(*) FROM messages WHERE account_id = " + std::to_string(account)) == messages;
    });
  }
  // The subjects in a server folder, in UID order, read in one step: the program's own expunge may
  // come at any time.
  std::vector<std::string> on_server(const Dovecot& imap, const std::string& user, const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& [uid, raw] : imap.messages(user, folder)) {
      const size_t at = raw.find("Subject: ");
      out.push_back(raw.substr(at + 9, raw.find("\r\n", at) - at - 9));
    }
    return out;
  }
  bool server_has(const Dovecot& imap, const std::string& user, const std::string& folder,
                  const std::vector<std::string>& subjects) {
    return eventually([&] { return on_server(imap, user, folder) == subjects; });
  }
  bool queue_empty() {
    return eventually([&] { return scalar("SELECT count(*) FROM ops") == 0; });
  }
  // The "accounts" of the "mail-changed" events announced by changes (not by the sync engine).
  std::vector<nlohmann::json> changes_announced() {
    std::vector<nlohmann::json> out;
    for (const auto& e : host().shell().events()) {
      if (e.name != "mail-changed") continue;
      auto p = nlohmann::json::parse(e.payload_json);
      if (p["account_id"].is_null() && p.contains("accounts")) out.push_back(p["accounts"]);
    }
    return out;
  }

  SmtpServer smtp_{{.users = {{"ann", "pw"}, {"bob", "pw"}}}};
  std::unique_ptr<Dovecot> imap_;
  bool host_started_ = false;
};

class MoveTable : public OnServer {
 protected:
  void SetUp() override {
    OnServer::SetUp();
    Dovecot& imap = start_imap({.users = {{"ann", "pw"}, {"bob", "pw"}}});
    imap.seed("ann", "INBOX", {message("one"), message("two"), message("three"), message("four"), message("five")});
    run();
    ann_ = save(imap, "ann");
    bob_ = save(imap, "bob");
    ASSERT_TRUE(synced(ann_, 5));
  }
  std::int64_t ann_ = 0, bob_ = 0;
};

TEST_F(MoveTable, EveryCaseReachesTheServer) {
  Dovecot& imap = *imap_;
  // Server to server within the account: UID MOVE.
  ASSERT_EQ(call("move_messages", {{"ids", {id_of("one")}}, {"folderId", folder_id(ann_, "Archive")}}),
            (Answer{true, "null"}));
  EXPECT_TRUE(server_has(imap, "ann", "Archive", {"one"}));
  EXPECT_TRUE(imap.wait_for_client_line("ann", R"(a\d+ UID MOVE \d+ "Archive")"));

  // Server to local: gone from the server, kept here.
  Answer kept = call("create_folder", {{"accountId", ann_}, {"name", "Kept"}, {"local", true}});
  ASSERT_TRUE(kept.ok) << kept.json;
  const std::int64_t kept_id = nlohmann::json::parse(kept.json)["id"];
  ASSERT_TRUE(call("move_messages", {{"ids", {id_of("two")}}, {"folderId", kept_id}}).ok);
  EXPECT_TRUE(server_has(imap, "ann", "INBOX", {"three", "four", "five"}));
  EXPECT_EQ(scalar("SELECT folder_id FROM messages WHERE subject = 'two'"), kept_id);

  // Local to server: uploaded, and matched to the server's copy by the next sync of the folder.
  ASSERT_TRUE(call("move_messages", {{"ids", {id_of("two")}}, {"folderId", folder_id(ann_, "Archive")}}).ok);
  EXPECT_TRUE(server_has(imap, "ann", "Archive", {"one", "two"}));
  EXPECT_TRUE(imap.wait_for_client_line("ann", R"(a\d+ APPEND "Archive" .*)"));

  // To another account: one announcement names both; bob's server gets the copy, ann's loses it.
  ASSERT_TRUE(call("move_messages", {{"ids", {id_of("three")}}, {"folderId", folder_id(bob_, "INBOX")}}).ok);
  EXPECT_EQ(changes_announced().back(), (nlohmann::json{ann_, bob_}));
  EXPECT_TRUE(server_has(imap, "bob", "INBOX", {"three"}));
  EXPECT_TRUE(server_has(imap, "ann", "INBOX", {"four", "five"}));

  // Deletion: to the trash, then out of the trash for good.
  ASSERT_TRUE(call("move_to_role", {{"ids", {id_of("four")}}, {"role", "trash"}}).ok);
  EXPECT_TRUE(server_has(imap, "ann", "Trash", {"four"}));
  ASSERT_TRUE(call("move_to_role", {{"ids", {id_of("four")}}, {"role", "trash"}}).ok);
  EXPECT_TRUE(server_has(imap, "ann", "Trash", {}));
  EXPECT_EQ(id_of("four"), -1);

  // A flag.
  ASSERT_TRUE(call("set_flag", {{"ids", {id_of("five")}}, {"flag", "flagged"}, {"value", true}}).ok);
  EXPECT_TRUE(eventually([&] { return imap.flags("ann", "INBOX", imap.uids("ann", "INBOX").at(0)) == "\\Flagged"; }));
  EXPECT_TRUE(queue_empty());
  // Every change of ann announced once, naming her account alone, but the cross-account move.
  const nlohmann::json ann = nlohmann::json{ann_};
  EXPECT_THAT(changes_announced(), ElementsAre(ann, ann, ann, nlohmann::json{ann_, bob_}, ann, ann, ann));
}

TEST_F(OnServer, WithoutMoveTheServerCopiesMarksAndExpunges) {
  Dovecot& imap = start_imap({.users = {{"ann", "pw"}}, .without_capabilities = {"MOVE"}});
  imap.seed("ann", "INBOX", {message("one"), message("two")});
  run();
  const std::int64_t ann = save(imap, "ann");
  ASSERT_TRUE(synced(ann, 2));
  ASSERT_TRUE(call("move_messages", {{"ids", {id_of("two")}}, {"folderId", folder_id(ann, "Archive")}}).ok);
  EXPECT_TRUE(server_has(imap, "ann", "Archive", {"two"}));
  EXPECT_TRUE(server_has(imap, "ann", "INBOX", {"one"}));
  EXPECT_TRUE(imap.wait_for_client_line("ann", R"(a\d+ UID COPY 2 "Archive")"));
  EXPECT_TRUE(imap.wait_for_client_line("ann", R"(a\d+ UID STORE 2 \+FLAGS.SILENT \(\\Deleted\))"));
  EXPECT_TRUE(imap.wait_for_client_line("ann", R"(a\d+ UID EXPUNGE 2)"));
  EXPECT_THAT(imap.client_lines("ann"), Not(Contains(::testing::HasSubstr("UID MOVE"))));
}

TEST_F(OnServer, JunkIsMadeOnTheServerWhenMissing) {
  std::vector<MailboxSpec> boxes;
  for (const MailboxSpec& b : test::standard_mailboxes())
    if (b.name != "Junk") boxes.push_back(b);
  Dovecot& imap = start_imap({.users = {{"ann", "pw"}}, .mailboxes = boxes});
  imap.seed("ann", "INBOX", {message("spam")});
  run();
  const std::int64_t ann = save(imap, "ann");
  ASSERT_TRUE(synced(ann, 1));
  ASSERT_EQ(folder_id(ann, "Junk"), -1);
  // Refused once on a loaded machine, in a way not seen since: the server's side of it, if again.
  ASSERT_EQ(call("move_to_role", {{"ids", {id_of("spam")}}, {"role", "junk"}}), (Answer{true, "null"})) << imap.log();
  EXPECT_THAT(imap.folders("ann"), Contains("Junk"));
  EXPECT_TRUE(imap.wait_for_client_line("ann", R"(a\d+ CREATE "Junk")"));
  EXPECT_TRUE(imap.wait_for_client_line("ann", R"(a\d+ SUBSCRIBE "Junk")"));
  EXPECT_TRUE(server_has(imap, "ann", "Junk", {"spam"}));
  EXPECT_EQ(scalar("SELECT count(*) FROM folders WHERE role = 'junk' AND path = 'Junk'"), 1);
}

// Folders below the namespace prefix "INBOX.", on an account whose worker is not running, so the
// queued changes stay for the test to read.
class ServerFolders : public OnServer {
 protected:
  void SetUp() override {
    OnServer::SetUp();
    start_imap({.users = {{"ann", "pw"}}, .prefix = "INBOX."});
    run();
    auto db = state().main_db.lock();
    sql_execute(*db,
                "INSERT INTO accounts(id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
                "smtp_port, smtp_security) VALUES(1, 'ann', 'ann@example.org', 'ann', 'localhost', ?1, 'tls', "
                "'localhost', 465, 'tls')",
                {std::int64_t{imap_->tls_port()}});
    account_credential(1).write("pw");
    for (const auto& [path, role] : std::vector<std::pair<std::string, std::string>>{
             {"INBOX", "inbox"}, {"INBOX.Drafts", "drafts"}, {"INBOX.Sent", "sent"}, {"INBOX.Trash", "trash"}})
      sql_execute(*db, "INSERT INTO folders(account_id, path, name, delim, role) VALUES(1, ?1, ?1, '.', ?2)",
                  {std::string_view(path), std::string_view(role)});
  }
};

TEST_F(ServerFolders, CreateRenameAndDeleteWithANonAsciiName) {
  Answer a = call("create_folder", {{"accountId", 1}, {"name", " Café "}});
  ASSERT_TRUE(a.ok) << a.json;
  auto f = nlohmann::json::parse(a.json);
  EXPECT_EQ(a.json, R"({"id":)" + std::to_string(f["id"].get<std::int64_t>()) +
                        R"(,"account_id":1,"path":"INBOX.Caf&AOk-","name":"INBOX.Café","delim":".","role":"",)"
                        R"("selectable":true,"unread":0,"total":0,"local":false})");
  EXPECT_THAT(imap_->folders("ann"), Contains("INBOX.Caf&AOk-"));
  EXPECT_TRUE(imap_->wait_for_client_line("ann", R"(a\d+ SUBSCRIBE "INBOX.Caf&AOk-")"));
  const std::int64_t id = f["id"];

  // A sub-folder of it, made and deleted.
  Answer sub = call("create_folder", {{"accountId", 1}, {"name", "Été"}, {"parentId", id}});
  ASSERT_TRUE(sub.ok) << sub.json;
  EXPECT_EQ(nlohmann::json::parse(sub.json)["path"], "INBOX.Caf&AOk-.&AMk-t&AOk-");
  EXPECT_THAT(imap_->folders("ann"), Contains("INBOX.Caf&AOk-.&AMk-t&AOk-"));
  ASSERT_EQ(call("delete_folder", {{"folderId", nlohmann::json::parse(sub.json)["id"]}}), (Answer{true, "null"}));
  EXPECT_THAT(imap_->folders("ann"), Not(Contains("INBOX.Caf&AOk-.&AMk-t&AOk-")));

  // Changes queued under the old name and below it follow the rename.
  {
    auto db = state().main_db.lock();
    enqueue_op(*db, 1, Op{Op::Move{"INBOX", {Target{7, std::nullopt}}, "INBOX.Caf&AOk-"}});
    enqueue_op(*db, 1, Op{Op::Delete{"INBOX.Caf&AOk-.Old", {Target{3, std::nullopt}}}});
    enqueue_op(*db, 1, Op{Op::Delete{"INBOX.Caf&AOk-Old", {Target{4, std::nullopt}}}});
  }
  EXPECT_EQ(call("create_folder", {{"accountId", 1}, {"name", "caf\u00e9"}}),
            (Answer{false, json::json_string("A folder with that name already exists")}));
  EXPECT_EQ(call("create_folder", {{"accountId", 1}, {"name", "a.b"}}),
            (Answer{false, json::json_string("Folder names cannot contain \".\"")}));

  ASSERT_EQ(call("rename_folder", {{"folderId", id}, {"name", "Öl"}}), (Answer{true, "null"}));
  EXPECT_TRUE(imap_->wait_for_client_line("ann", R"(a\d+ RENAME "INBOX.Caf&AOk-" "INBOX.&ANY-l")"));
  EXPECT_THAT(imap_->folders("ann"), Contains("INBOX.&ANY-l"));
  EXPECT_THAT(imap_->folders("ann"), Not(Contains("INBOX.Caf&AOk-")));
  EXPECT_EQ(scalar("SELECT count(*) FROM folders WHERE path = 'INBOX.&ANY-l' AND name = 'INBOX.Öl'"), 1);
  std::vector<std::string> payloads;
  {
    auto db = state().main_db.lock();
    Stmt st = db->prepare("SELECT payload FROM ops ORDER BY id");
    while (st.step()) payloads.push_back(st.get_text(0));
  }
  EXPECT_THAT(
      payloads,
      ElementsAre(R"({"kind":"Move","folder":"INBOX","targets":[{"uid":7,"message_id":null}],"dest":"INBOX.&ANY-l"})",
                  R"({"kind":"Delete","folder":"INBOX.&ANY-l.Old","targets":[{"uid":3,"message_id":null}]})",
                  R"({"kind":"Delete","folder":"INBOX.Caf&AOk-Old","targets":[{"uid":4,"message_id":null}]})"));

  ASSERT_EQ(call("delete_folder", {{"folderId", id}}), (Answer{true, "null"}));
  EXPECT_TRUE(imap_->wait_for_client_line("ann", R"(a\d+ DELETE "INBOX.&ANY-l")"));
  EXPECT_EQ(scalar("SELECT count(*) FROM folders WHERE id = " + std::to_string(id)), 0);
  EXPECT_EQ(call("rename_folder", {{"folderId", id}, {"name", "x"}}), (Answer{false, "\"Folder not found\""}));
}

// A folder kept on this computer says "/" and lies outside "INBOX.": neither may decide how a server
// folder is named.
TEST_F(ServerFolders, ALocalFolderChangesNeitherTheDelimiterNorThePrefix) {
  ASSERT_TRUE(call("create_folder", {{"accountId", 1}, {"name", "AAA"}, {"local", true}}).ok);
  EXPECT_EQ(call("create_folder", {{"accountId", 1}, {"name", "x.y"}}),
            (Answer{false, json::json_string("Folder names cannot contain \".\"")}));
  // "/" is this server's to refuse (Maildir does), not ours.
  EXPECT_NE(call("create_folder", {{"accountId", 1}, {"name", "p/q"}}),
            (Answer{false, json::json_string("Folder names cannot contain \"/\"")}));
  Answer a = call("create_folder", {{"accountId", 1}, {"name", "Plans"}});
  ASSERT_TRUE(a.ok) << a.json;
  const auto f = nlohmann::json::parse(a.json);
  EXPECT_EQ(f["path"], "INBOX.Plans");
  EXPECT_EQ(f["delim"], ".");
  EXPECT_THAT(imap_->folders("ann"), Contains("INBOX.Plans"));
  EXPECT_THAT(imap_->folders("ann"), Not(Contains("x.y")));
}

TEST_F(ServerFolders, ARefusedServerStepChangesNothingHere) {
  // The folder is stored but not on the server: RENAME and DELETE are refused there.
  {
    auto db = state().main_db.lock();
    sql_execute(
        *db,
        "INSERT INTO folders(account_id, path, name, delim, role) VALUES(1, 'INBOX.Ghost', 'INBOX.Ghost', '.', '')");
  }
  const std::int64_t ghost = folder_id(1, "INBOX.Ghost");
  Answer r = call("rename_folder", {{"folderId", ghost}, {"name", "Real"}});
  EXPECT_FALSE(r.ok);
  Answer d = call("delete_folder", {{"folderId", ghost}});
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(scalar("SELECT count(*) FROM folders WHERE path = 'INBOX.Ghost'"), 1);
  EXPECT_FALSE(r.json.empty());
  for (const auto& e : host().shell().events()) EXPECT_NE(e.name, "folders-changed");
}

}  // namespace
}  // namespace qs
