// Saving, deleting and listing accounts through the commands, against a real Dovecot and SMTP
// server, the private test keyring and the running program's sync workers (seen as threads in
// /proc/self/task).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/host_fixture.hpp"
#include "mail/texts.hpp"
#include "platform/credentials.hpp"
#include "shell/instance.hpp"
#include "store/accounts.hpp"
#include "store/folders.hpp"
#include "store/message_files.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"
#include "support/dovecot.hpp"
#include "support/smtp_server.hpp"
#include "support/test_ca.hpp"
#include "support/thread_names.hpp"
#include "sync/context.hpp"
#include "sync/ops.hpp"
#include "util/json_write.hpp"

namespace qs {
namespace {

using test::threads_named;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::Dovecot;
using test::eventually;
using test::HeadlessHost;
using test::SmtpMode;
using test::SmtpServer;
using test::TestCa;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The password the keyring holds for the account, as secret-tool (the desktop's own tool) shows it;
// nullopt when there is no entry.
std::optional<std::string> secret_tool_lookup(std::int64_t id) {
  std::string cmd = "secret-tool lookup service Quillstork-test user account-" + std::to_string(id) + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[256];
  while (size_t n = ::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  int rc = ::pclose(p);
  if (rc != 0) return std::nullopt;
  return out;
}

std::string json_text(std::string_view s) { return json::json_string(s); }

class AccountCommands : public test::HostTest {
 protected:
  static void SetUpTestSuite() { TestCa::instance(); }

  void TearDown() override {
    test::HostTest::TearDown();
    for (std::int64_t id = 1; id <= 10; ++id) {
      try {
        account_credential(id).remove();
      } catch (const std::exception&) {
      }
    }
  }

  static nlohmann::json form(int imap_port, int smtp_port, const std::string& password = "pw1") {
    return {{"name", "Work"},
            {"email", " ann@example.org "},
            {"display_name", "Ann"},
            {"color", "#f26a1b"},
            {"username", "ann"},
            {"imap_host", "localhost"},
            {"imap_port", imap_port},
            {"imap_security", "tls"},
            {"smtp_host", "localhost"},
            {"smtp_port", smtp_port},
            {"smtp_security", "starttls"},
            {"accept_invalid_certs", false},
            {"password", password}};
  }
  Answer save(HeadlessHost& h, const nlohmann::json& input) {
    return h.call("save_account", nlohmann::json{{"input", input}}.dump());
  }
  AppStatePtr state() { return host().shell().app_state(); }
  std::optional<Account> stored(std::int64_t id) {
    auto db = state()->main_db.lock();
    return load_account(*db, id);
  }
  std::int64_t count(const std::string& sql) {
    auto db = state()->main_db.lock();
    Stmt st = db->prepare(sql);
    return st.step() ? st.get_i64(0) : -1;
  }
  // The texts of the account's "sync-status" events so far ("state: text").
  std::vector<std::string> statuses(std::int64_t id) {
    std::vector<std::string> out;
    for (const auto& e : host().shell().events()) {
      if (e.name != "sync-status") continue;
      auto p = nlohmann::json::parse(e.payload_json);
      if (p["account_id"] == id) out.push_back(p["state"].get<std::string>() + ": " + p["text"].get<std::string>());
    }
    return out;
  }
  bool saw_status(std::int64_t id, const std::string& prefix) {
    return eventually([&] {
      for (const auto& s : statuses(id))
        if (s.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }

  Dovecot imap_{{.users = {{"ann", "pw1"}}}};
  SmtpServer smtp_{{.mode = SmtpMode::StartTls, .users = {{"ann", "pw1"}}}};
};

TEST_F(AccountCommands, GoodAccountIsStoredWithItsPasswordAndWorker) {
  HeadlessHost& h = start();
  Answer a = save(h, form(imap_.tls_port(), smtp_.port()));
  const std::string want =
      R"({"id":1,"name":"Work","email":"ann@example.org","display_name":"Ann","color":"#f26a1b",)"
      R"("auth_type":"password","username":"ann","imap_host":"localhost","imap_port":)" +
      std::to_string(imap_.tls_port()) + R"(,"imap_security":"tls","smtp_host":"localhost","smtp_port":)" +
      std::to_string(smtp_.port()) + R"(,"smtp_security":"starttls","accept_invalid_certs":false,"archive":false})";
  EXPECT_EQ(a, (Answer{true, want}));
  EXPECT_EQ(h.call("get_accounts"), (Answer{true, "[" + want + "]"}));
  EXPECT_EQ(secret_tool_lookup(1), "pw1");
  EXPECT_TRUE(eventually([] { return threads_named("qs-sync-1") == 1; }));
  EXPECT_TRUE(saw_status(1, "idle"));
  // The SMTP test signed in over STARTTLS and sent nothing.
  EXPECT_TRUE(smtp_.messages().empty());

  // An empty password keeps the stored one; the worker is replaced, never doubled.
  nlohmann::json again = form(imap_.tls_port(), smtp_.port(), "");
  again["id"] = 1;
  again["name"] = "  ";
  Answer b = save(h, again);
  ASSERT_TRUE(b.ok) << b.json;
  EXPECT_THAT(b.json, HasSubstr(R"("name":"ann@example.org")"));
  EXPECT_EQ(secret_tool_lookup(1), "pw1");
  EXPECT_TRUE(eventually([] { return threads_named("qs-sync-1") == 1; }));
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 1);
}

TEST_F(AccountCommands, RefusedFormsStoreNothing) {
  HeadlessHost& h = start();
  struct Case {
    const char* name;
    std::function<void(nlohmann::json&)> change;
    std::string answer;
  } cases[] = {
      {"no @", [](nlohmann::json& f) { f["email"] = "ann"; }, json_text(mail_texts::kEnterValidEmail)},
      {"server name", [](nlohmann::json& f) { f["smtp_host"] = "smtp host"; }, json_text(mail_texts::kServerNames)},
      {"port 0", [](nlohmann::json& f) { f["imap_port"] = 0; }, json_text(mail_texts::kEnterPorts)},
      {"incoming", [](nlohmann::json& f) { f["imap_security"] = "none"; }, json_text(mail_texts::kIncomingSecurity)},
      {"outgoing",
       [](nlohmann::json& f) {
         f["smtp_security"] = "none";
         f["smtp_host"] = "example.org";
       },
       json_text(mail_texts::kOutgoingSecurity)},
      {"colour", [](nlohmann::json& f) { f["color"] = "red"; }, json_text(mail_texts::kPickColour)},
      {"line break", [](nlohmann::json& f) { f["display_name"] = "A\nB"; }, json_text(mail_texts::kNoLineBreaks)},
      {"no password", [](nlohmann::json& f) { f["password"] = ""; }, json_text(mail_texts::kEnterPassword)},
      {"stored password missing",
       [](nlohmann::json& f) {
         f["password"] = "";
         f["id"] = 5;
       },
       json_text("no saved password for this account (No matching entry found in secure storage)")},
      {"port out of range", [](nlohmann::json& f) { f["smtp_port"] = 70000; },
       json_text("invalid args `input` for command `save_account`: invalid value: integer `70000`, expected u16")},
      {"field missing", [](nlohmann::json& f) { f.erase("password"); },
       json_text("invalid args `input` for command `save_account`: missing field `password`")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json f = form(imap_.tls_port(), smtp_.port());
    c.change(f);
    EXPECT_EQ(save(h, f), (Answer{false, c.answer}));
  }
  EXPECT_EQ(h.call("get_accounts"), (Answer{true, "[]"}));
  EXPECT_TRUE(imap_.connections().empty());  // no check reached a server
}

TEST_F(AccountCommands, WrongPasswordsAreRefusedByEachServer) {
  HeadlessHost& h = start();
  Answer imap = save(h, form(imap_.tls_port(), smtp_.port(), "wrong"));
  EXPECT_FALSE(imap.ok);
  EXPECT_THAT(imap.json, StartsWith("\"Incoming mail (IMAP): sign-in failed: No Response: "));

  SmtpServer other_smtp({.mode = SmtpMode::ImplicitTls, .users = {{"ann", "another"}}});
  nlohmann::json f = form(imap_.plain_port(), other_smtp.port());
  f["imap_security"] = "starttls";
  f["smtp_security"] = "tls";
  Answer smtp = save(h, f);
  EXPECT_FALSE(smtp.ok);
  EXPECT_THAT(smtp.json, StartsWith("\"Outgoing mail (SMTP): localhost:" + std::to_string(other_smtp.port()) +
                                    " (permanent error (535)"));
  EXPECT_EQ(h.call("get_accounts"), (Answer{true, "[]"}));
  EXPECT_EQ(secret_tool_lookup(1), std::nullopt);
  EXPECT_EQ(threads_named("qs-sync-1"), 0u);
}

TEST_F(AccountCommands, UntrustedCertificatesArePinnedWithTheBox) {
  const TestCa& ca = TestCa::instance();
  Dovecot imap({.users = {{"ann", "pw1"}}, .cert = ca.untrusted()});
  SmtpServer smtp({.mode = SmtpMode::ImplicitTls, .users = {{"ann", "pw1"}}, .cert = ca.untrusted_other()});
  HeadlessHost& h = start();
  nlohmann::json f = form(imap.tls_port(), smtp.port());
  f["smtp_security"] = "tls";
  EXPECT_EQ(
      save(h, f),
      (Answer{false, json_text("Incoming mail (IMAP): could not reach localhost:" + std::to_string(imap.tls_port()) +
                               " (certificate verify failed: self-signed certificate)")}));
  EXPECT_EQ(h.call("get_accounts"), (Answer{true, "[]"}));

  f["accept_invalid_certs"] = true;
  Answer a = save(h, f);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_THAT(a.json, HasSubstr(R"("accept_invalid_certs":true,"archive":false})"));
  EXPECT_THAT(a.json, Not(HasSubstr("sha256")));
  std::optional<Account> acc = stored(1);
  ASSERT_TRUE(acc);
  EXPECT_EQ(acc->imap_cert_sha256, test::certificate_sha256(ca.untrusted().cert));
  EXPECT_EQ(acc->smtp_cert_sha256, test::certificate_sha256(ca.untrusted_other().cert));
  EXPECT_TRUE(saw_status(1, "idle"));

  // Unticking the box forgets the pins, and the usual checks refuse the servers again.
  f["id"] = 1;
  f["accept_invalid_certs"] = false;
  EXPECT_FALSE(save(h, f).ok);
}

TEST_F(AccountCommands, APinnedCertificateThatChangesFailsLikeAnUntrustedOne) {
  const TestCa& ca = TestCa::instance();
  SmtpServer smtp({.mode = SmtpMode::StartTls, .users = {{"ann", "pw1"}}, .cert = ca.untrusted()});
  HeadlessHost& h = start();
  nlohmann::json f;
  {
    Dovecot before({.users = {{"ann", "pw1"}}, .cert = ca.untrusted()});
    f = form(before.tls_port(), smtp.port());
    f["accept_invalid_certs"] = true;
    ASSERT_TRUE(save(h, f).ok);
    ASSERT_TRUE(saw_status(1, "idle"));
  }
  // The server comes back with another certificate (a trusted one, even): only the pinned one passes.
  for (const test::CertFiles& cert : {ca.untrusted_other(), ca.server()}) {
    Dovecot after({.users = {{"ann", "pw1"}}, .cert = cert});
    {
      auto db = state()->main_db.lock();
      sql_execute(*db, "UPDATE accounts SET imap_port = ?1 WHERE id = 1", {std::int64_t{after.tls_port()}});
    }
    start_sync_worker(state()->sync_context, 1);
    EXPECT_TRUE(saw_status(1, "error: could not reach localhost:" + std::to_string(after.tls_port()) +
                                  " (certificate verify failed: certificate rejected)"));
    EXPECT_TRUE(after.connections().empty() || !after.connections().back().signed_in);
  }

  // Saving again with the box accepts the server's new certificate.
  Dovecot renewed({.users = {{"ann", "pw1"}}, .cert = ca.untrusted_other()});
  f["id"] = 1;
  f["imap_port"] = renewed.tls_port();
  f["password"] = "";
  ASSERT_TRUE(save(h, f).ok);
  EXPECT_EQ(stored(1)->imap_cert_sha256, test::certificate_sha256(ca.untrusted_other().cert));
}

TEST_F(AccountCommands, AnIdThatNamesNoAccountGetsNoPasswordAndNoWorker) {
  HeadlessHost& h = start();
  nlohmann::json f = form(imap_.tls_port(), smtp_.port());
  f["id"] = 42;
  EXPECT_EQ(save(h, f), (Answer{false, json_text(mail_texts::kAccountNotSaved)}));
  EXPECT_EQ(secret_tool_lookup(42), std::nullopt);
  EXPECT_EQ(threads_named("qs-sync-42"), 0u);
  EXPECT_EQ(h.call("get_accounts"), (Answer{true, "[]"}));
}

// The real keyring, except that writing fails.
class WriteFailingStore : public CredentialStore {
 public:
  std::optional<std::string> read(const std::string& user) override { return real_->read(user); }
  void write(const std::string&, const std::string&) override {
    throw CredentialError(credential_texts::failure("the collection is locked"));
  }
  void remove(const std::string& user) override { real_->remove(user); }
  std::vector<std::string> list_users() override { return real_->list_users(); }

 private:
  std::unique_ptr<CredentialStore> real_ = make_libsecret_store();
};

TEST_F(AccountCommands, ANewAccountWhosePasswordCannotBeStoredIsRolledBack) {
  HeadlessHost& h = start();
  // A credential left under the id the new account gets (another store on this computer).
  make_libsecret_store()->write("account-1", "someone else's");
  set_credential_store_for_tests(std::make_unique<WriteFailingStore>());
  Answer a = save(h, form(imap_.tls_port(), smtp_.port()));
  set_credential_store_for_tests(nullptr);
  EXPECT_EQ(a, (Answer{false, json_text("could not save the password: Platform secure storage failure: the "
                                        "collection is locked")}));
  EXPECT_EQ(h.call("get_accounts"), (Answer{true, "[]"}));
  EXPECT_EQ(secret_tool_lookup(1), std::nullopt);  // never inherited
  EXPECT_EQ(threads_named("qs-sync-1"), 0u);

  // Trying again makes one account, under a new id.
  Answer b = save(h, form(imap_.tls_port(), smtp_.port()));
  ASSERT_TRUE(b.ok) << b.json;
  EXPECT_THAT(b.json, StartsWith(R"({"id":2,)"));
  EXPECT_EQ(count("SELECT count(*) FROM accounts"), 1);
  EXPECT_EQ(secret_tool_lookup(2), "pw1");
}

// An account synced from Dovecot, with a local folder holding one message and one queued change.
class AccountRemoval : public AccountCommands {
 protected:
  struct Synced {
    std::int64_t server_message = 0;
    std::int64_t local_message = 0;
    std::int64_t local_folder = 0;
  };
  Synced synced_account(bool with_local_mail) {
    if (imap_.uids("ann", "INBOX").empty())
      imap_.seed("ann", "INBOX", {"Subject: hello\r\nMessage-ID: <h@x>\r\n\r\nhi\r\n"});
    EXPECT_TRUE(save(start(), form(imap_.tls_port(), smtp_.port())).ok);
    EXPECT_TRUE(eventually([&] { return count("SELECT count(*) FROM messages WHERE account_id = 1") == 1; }));
    EXPECT_TRUE(saw_status(1, "idle"));
    Synced s;
    s.server_message = count("SELECT id FROM messages WHERE account_id = 1");
    auto db = state()->main_db.lock();
    Folder local = create_local_folder(*db, 1, "Keep", std::nullopt);
    s.local_folder = local.id;
    if (with_local_mail) {
      Txn txn(*db);
      MessageInput m;
      m.raw = "Subject: kept\r\n\r\nkept\r\n";
      m.account_id = 1;
      m.folder_id = local.id;
      s.local_message = store_message(txn, dir(), m);
      txn.commit();
    }
    enqueue_op(*db, 1, Op{Op::Delete{"INBOX", {}}});
    return s;
  }
  bool message_file(std::int64_t id) { return fs::exists(sealed_message_path(dir(), 1, id)); }
  // "folders-changed" {"account_id": id} events after the first `from` events.
  size_t folders_changed(std::int64_t id, size_t from) {
    size_t n = 0;
    auto events = host().shell().events();
    for (size_t i = from; i < events.size(); ++i)
      n += events[i].name == "folders-changed" &&
           events[i].payload_json == R"({"account_id":)" + std::to_string(id) + "}";
    return n;
  }
};

TEST_F(AccountRemoval, KeepingLocalMailArchivesTheAccount) {
  Synced s = synced_account(true);
  ASSERT_TRUE(message_file(s.server_message));
  const size_t before = host().shell().events().size();
  EXPECT_EQ(host().call("delete_account", R"({"id": 1, "keepLocal": true})"), (Answer{true, "null"}));
  EXPECT_TRUE(stored(1)->archive);
  EXPECT_EQ(count("SELECT count(*) FROM folders WHERE account_id = 1"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM folders WHERE account_id = 1 AND local = 1"), 1);
  EXPECT_EQ(count("SELECT group_concat(id) FROM messages WHERE account_id = 1"), s.local_message);
  EXPECT_FALSE(message_file(s.server_message));
  EXPECT_TRUE(message_file(s.local_message));
  EXPECT_EQ(count("SELECT count(*) FROM ops"), 0);
  EXPECT_EQ(secret_tool_lookup(1), std::nullopt);
  EXPECT_TRUE(eventually([] { return threads_named("qs-sync-1") == 0 && threads_named("qs-idle-1") == 0; }));
  EXPECT_EQ(folders_changed(1, before), 1u);
  EXPECT_THAT(host().call("get_accounts").json, HasSubstr(R"("archive":true})"));
}

TEST_F(AccountRemoval, DeletingRemovesEverything) {
  struct Case {
    const char* name;
    bool local_mail;
    const char* args;
  } cases[] = {
      {"keepLocal false removes local mail too", true, R"({"id": 1, "keepLocal": false})"},
      {"no local mail: keepLocal true deletes", false, R"({"id": 1, "keepLocal": true})"},
      {"keepLocal absent counts as true", false, R"({"id": 1})"},
      {"keepLocal null counts as true", false, R"({"id": 1, "keepLocal": null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Synced s = synced_account(c.local_mail);
    const size_t before = host().shell().events().size();
    EXPECT_EQ(host().call("delete_account", c.args), (Answer{true, "null"}));
    EXPECT_EQ(stored(1), std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM folders"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM ops"), 0);
    EXPECT_FALSE(fs::exists(dir() / "mail" / "1"));
    EXPECT_EQ(secret_tool_lookup(1), std::nullopt);
    EXPECT_TRUE(eventually([] { return threads_named("qs-sync-1") == 0; }));
    EXPECT_EQ(folders_changed(1, before), 1u);
    EXPECT_EQ(host().call("get_accounts"), (Answer{true, "[]"}));
    (void)s;
    // The next case starts from a fresh store.
    TearDown();
    fs::remove_all(dir());
    fs::create_directories(dir());
    SetUp();
  }
}

TEST_F(AccountRemoval, AFailedDeletionKeepsEverythingAndRestartsTheWorker) {
  Synced s = synced_account(true);
  {
    auto db = state()->main_db.lock();
    db->exec_batch("CREATE TRIGGER refuse BEFORE DELETE ON accounts BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  const size_t before = host().shell().events().size();
  EXPECT_EQ(host().call("delete_account", R"({"id": 1, "keepLocal": false})"), (Answer{false, "\"refused\""}));
  EXPECT_TRUE(stored(1));
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE account_id = 1"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM ops"), 1);
  EXPECT_TRUE(message_file(s.server_message));  // files go only after the commit
  EXPECT_TRUE(message_file(s.local_message));
  EXPECT_EQ(secret_tool_lookup(1), "pw1");
  // The restarted worker's pass announces its folders once it is checking them; nothing else may.
  const auto events = host().shell().events();
  for (size_t i = before; i < events.size(); ++i) {
    if (events[i].name == "sync-status" && events[i].payload_json.find("Checking folders") != std::string::npos) break;
    EXPECT_NE(events[i].name, "folders-changed") << events[i].payload_json;
  }
  EXPECT_EQ(state()->sync_context->workers.lock()->count(1), 1u);  // a running worker again
  EXPECT_TRUE(eventually([] { return threads_named("qs-sync-1") == 1; }));
}

TEST_F(AccountRemoval, AnIdWithoutAccountStillAnnouncesTheChange) {
  HeadlessHost& h = start();
  EXPECT_EQ(h.call("delete_account", R"({"id": 77})"), (Answer{true, "null"}));
  EXPECT_EQ(folders_changed(77, 0), 1u);
  EXPECT_EQ(h.call("delete_account", R"({"keepLocal": true})"),
            (Answer{false, json_text("invalid args `id` for command `delete_account`: command delete_account missing "
                                     "required key id")}));
}

// A second start on the same data directory while the first runs.
TEST_F(AccountCommands, ASecondStartShowsTheRunningWindowAndRunsNoWorker) {
  HeadlessHost& first = start();
  ASSERT_TRUE(save(first, form(imap_.tls_port(), smtp_.port())).ok);
  ASSERT_TRUE(eventually([] { return threads_named("qs-sync-1") == 1; }));

  {
    HeadlessHost second(dir());
    EXPECT_TRUE(second.handed_over());
    EXPECT_EQ(second.setup_error(), std::nullopt);
    EXPECT_EQ(second.shell().app_state(), nullptr);
    EXPECT_TRUE(second.shell().windows().empty());
    EXPECT_TRUE(eventually([&] {
      auto main = first.shell().window("main");
      return main && main->ops == std::vector<std::string>{"unminimize", "show", "focus"};
    }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(threads_named("qs-sync-1"), 1u);
  }
  EXPECT_TRUE(fs::exists(dir() / kInstanceSocketFile));

  // The same from another process: the host program ends at once, having had the window shown.
  const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "support" / "qs_headless_host";
  FILE* child = ::popen((program.string() + " --data-dir '" + dir().string() + "' 2>&1").c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = ::fread(buf, 1, sizeof buf, child)) out.append(buf, n);
  EXPECT_EQ(::pclose(child), 0) << out;
  EXPECT_EQ(out, "QS_HOST_HANDED_OVER\n");
  EXPECT_TRUE(eventually([&] {
    auto ops = first.shell().window("main")->ops;
    return std::count(ops.begin(), ops.end(), "focus") == 2;
  }));
  EXPECT_EQ(threads_named("qs-sync-1"), 1u);

  // Once the first has ended, the directory is free again: the next start opens its own window
  // (here the unlock window, since the fixture cleared the store key).
  TearDown();
  EXPECT_FALSE(fs::exists(dir() / kInstanceSocketFile));
  SetUp();
  HeadlessHost& third = start();
  EXPECT_FALSE(third.handed_over());
  EXPECT_EQ(third.shell().open_labels(), std::vector<std::string>{"unlock"});
}

TEST_F(AccountCommands, ARunningInstanceThatCannotBeAskedGivesAClearMessage) {
  // Another process holds the lock but answers nothing on the socket.
  fs::create_directories(dir());
  int fd = ::open((dir() / kInstanceLockFile).c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  HeadlessHost second(dir());
  ::close(fd);
  EXPECT_EQ(second.setup_error(), already_running_text(dir()));
  EXPECT_FALSE(second.handed_over());
  EXPECT_EQ(second.shell().app_state(), nullptr);
}

}  // namespace
}  // namespace qs
