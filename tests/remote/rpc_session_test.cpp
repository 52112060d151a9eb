// A signed-in remote computer (the Python client over real TLS) against the real program with an
// account on Dovecot and the SMTP fixture: every allowed command through "/v1/rpc/{cmd}", an
// attachment download, an upload attached to a sent draft, and the event stream.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "remote/remote_fixture.hpp"
#include "remote/server.hpp"
#include "support/dovecot.hpp"
#include "support/smtp_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace qs::test {
namespace {

using nlohmann::json;

const std::string kWithAttachment =
    "From: Zoe <zoe@example.com>\r\nTo: ann@example.org\r\nSubject: the plan\r\nMessage-ID: <p1@example.com>\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
    "--b1\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
    "--b1\r\nContent-Type: text/plain; name=\"a:b*c.txt\"\r\nContent-Disposition: attachment; "
    "filename=\"a:b*c.txt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\ncGxhbiBjb250ZW50\r\n--b1--\r\n";

class RemoteRpc : public HostTest {
 protected:
  static void SetUpTestSuite() { TestCa::instance(); }
  void SetUp() override {
    HostTest::SetUp();
    imap_.seed("ann", "INBOX",
               {"From: Zoe <zoe@example.com>\r\nTo: ann@example.org\r\nSubject: lunch?\r\n"
                "Message-ID: <q1@example.com>\r\n\r\nNoon?\r\n",
                kWithAttachment});
    HeadlessHost& h = start();
    const json form = {{"name", "Work"},
                       {"email", "ann@example.org"},
                       {"display_name", "Ann"},
                       {"color", "#f26a1b"},
                       {"username", "ann"},
                       {"imap_host", "localhost"},
                       {"imap_port", imap_.tls_port()},
                       {"imap_security", "tls"},
                       {"smtp_host", "localhost"},
                       {"smtp_port", smtp_.port()},
                       {"smtp_security", "starttls"},
                       {"accept_invalid_certs", false},
                       {"password", "pw1"}};
    ASSERT_EQ(h.call("save_account", json{{"input", form}}.dump()).ok, true);
    ASSERT_TRUE(eventually([&] {
      return scalar("SELECT count(*) FROM folders WHERE role = 'drafts'") == 1 &&
             scalar("SELECT count(*) FROM messages") == 2;
    }));
    state_ = h.shell().app_state();
    port_ = free_port();
    {
      auto db = state_->main_db.lock();
      write_setting(*db, "remote_enabled", "1");
    }
    auto error = start_on_free_port(state_, port_);
    ASSERT_FALSE(error) << *error;
    json login = request("POST", "/v1/login",
                         json{{"email", "ann@example.org"},
                              {"password", "pw1"},
                              {"device_id", "dev-1"},
                              {"device_name", "Test laptop"},
                              {"remember", false}}
                             .dump());
    ASSERT_EQ(login["status"], 200) << login.dump();
    token_ = json::parse(login["body"].get<std::string>())["token"];
  }
  void TearDown() override {
    if (state_) stop_remote_server(state_->remote);
    state_.reset();
    HostTest::TearDown();
    try {
      account_credential(1).remove();
    } catch (const std::exception&) {
    }
  }

  std::int64_t scalar(const std::string& sql) {
    auto state = host().shell().app_state();
    auto db = state->main_db.lock();
    Stmt st = db->prepare(sql);
    return st.step() ? st.get_i64(0) : -1;
  }
  json request(const std::string& method, const std::string& path, const std::optional<std::string>& body,
               bool with_token = false) {
    json headers = json::array({{"Content-Type", "application/json"}});
    if (with_token) headers.push_back({"Authorization", "Bearer " + token_});
    json req = {{"method", method}, {"path", path}, {"headers", headers}};
    if (body) req["body"] = *body;
    std::vector<std::string> argv{"/usr/bin/python3", kClient, "--port", std::to_string(port_)};
    return json::parse(run_program(argv, json::array({req}).dump()))["results"][0];
  }
  // The command's answer; a refusal fails the test.
  json rpc(const std::string& cmd, const json& body = json::object()) {
    json r = request("POST", "/v1/rpc/" + cmd, body.dump(), true);
    EXPECT_EQ(r["status"], 200) << cmd << ": " << r.dump();
    return r["status"] == 200 ? json::parse(r["body"].get<std::string>()) : json();
  }
  std::int64_t message_with_subject(const std::string& subject) {
    auto db = state_->main_db.lock();
    Stmt st = db->prepare("SELECT id FROM messages WHERE subject = ?1");
    st.bind(1, subject);
    return st.step() ? st.get_i64(0) : -1;
  }

  Dovecot imap_{{.users = {{"ann", "pw1"}}}};
  SmtpServer smtp_{{.mode = SmtpMode::StartTls, .users = {{"ann", "pw1"}}}};
  AppStatePtr state_;
  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(RemoteRpc, EveryCommandDownloadAndUploadThroughTheRemoteInterface) {
  std::set<std::string> used;
  auto call = [&](const std::string& cmd, const json& body = json::object()) {
    used.insert(cmd);
    return rpc(cmd, body);
  };
  json answer = request("POST", "/v1/rpc/get_accounts", "{}", true);
  EXPECT_EQ(answer["headers"]["cache-control"], "no-store");
  EXPECT_FALSE(answer["headers"].contains("x-content-type-options"));
  json accounts = call("get_accounts");
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["email"], "ann@example.org");
  std::int64_t inbox = -1;
  for (const json& f : call("get_folders")) {
    if (f["role"] == "inbox") inbox = f["id"];
  }
  ASSERT_GT(inbox, 0);
  const json view = {{"kind", "folder"}, {"folder_id", inbox}};
  json page = call("list_messages", {{"view", view}, {"offset", 0}, {"limit", 50}});
  ASSERT_EQ(page["rows"].size(), 2u);
  EXPECT_EQ(page["total"], 2);
  const std::int64_t lunch = message_with_subject("lunch?"), plan = message_with_subject("the plan");
  json position = call("view_position", {{"view", view}, {"id", plan}});
  ASSERT_TRUE(position.is_array());
  EXPECT_EQ(position[1], plan);
  json found = call("search_messages", {{"query", "noon"}, {"limit", 10}});
  ASSERT_EQ(found["rows"].size(), 1u);
  EXPECT_EQ(found["rows"][0]["id"], lunch);
  json detail = call("get_message", {{"id", plan}});
  ASSERT_EQ(detail["attachments"].size(), 1u);
  EXPECT_EQ(detail["attachments"][0]["name"], "a:b*c.txt");

  // The attachment arrives with a safe name.
  json file = request("GET", "/v1/attachment/" + std::to_string(plan) + "/0", std::nullopt, true);
  EXPECT_EQ(file["status"], 200);
  EXPECT_EQ(file["content_type"], "application/octet-stream");
  EXPECT_EQ(file["file_name"], "a_b_c.txt");
  EXPECT_EQ(file["body"], "plan content");
  // Mail leaves no copy in a cache, and a browser neither guesses its type nor shows it inline.
  EXPECT_EQ(file["headers"]["cache-control"], "no-store");
  EXPECT_EQ(file["headers"]["x-content-type-options"], "nosniff");
  EXPECT_EQ(file["headers"]["content-disposition"], "attachment; filename*=UTF-8''a_b_c.txt");
  EXPECT_EQ(request("GET", "/v1/attachment/" + std::to_string(plan) + "/1", std::nullopt, true)["body"],
            R"({"error":"Attachment not found"})");

  EXPECT_TRUE(call("set_flag", {{"ids", {lunch}}, {"flag", "flagged"}, {"value", true}}).is_null());
  EXPECT_EQ(scalar("SELECT flagged FROM messages WHERE id = " + std::to_string(lunch)), 1);
  json kept = call("create_folder", {{"accountId", 1}, {"name", "Kept"}});
  ASSERT_EQ(kept["name"], "Kept");
  EXPECT_TRUE(call("rename_folder", {{"folderId", kept["id"]}, {"name", "Kept2"}}).is_null());
  EXPECT_TRUE(call("move_messages", {{"ids", {lunch}}, {"folderId", kept["id"]}}).is_null());
  EXPECT_EQ(scalar("SELECT folder_id FROM messages WHERE subject = 'lunch?'"), kept["id"].get<std::int64_t>());
  EXPECT_TRUE(call("move_messages", {{"ids", {message_with_subject("lunch?")}}, {"folderId", inbox}}).is_null());
  EXPECT_EQ(scalar("SELECT folder_id FROM messages WHERE subject = 'lunch?'"), inbox);
  EXPECT_TRUE(call("delete_folder", {{"folderId", kept["id"]}}).is_null());
  EXPECT_EQ(scalar("SELECT count(*) FROM folders WHERE name LIKE 'Kept%'"), 0);
  EXPECT_TRUE(call("move_to_role", {{"ids", {message_with_subject("lunch?")}}, {"role", "archive"}}).is_null());
  EXPECT_EQ(scalar("SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
                   "WHERE m.subject = 'lunch?' AND f.role = 'archive'"),
            1);
  json contacts = call("suggest_contacts", {{"q", "zo"}});
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0], (json{{"addr", "zoe@example.com"}, {"name", "Zoe"}}));
  EXPECT_TRUE(call("sync_now").is_null());
  EXPECT_TRUE(call("get_sync_status").is_array());
  EXPECT_EQ(call("get_settings"), json::object());
  EXPECT_TRUE(call("set_setting", {{"key", "block_remote"}, {"value", "1"}}).is_null());
  EXPECT_EQ(call("get_settings"), (json{{"block_remote", "1"}}));

  // A forward hands its attachment to the session; an upload joins it; both go out by SMTP.
  json draft = call("compose_prepare", {{"mode", "forward"}, {"id", message_with_subject("the plan")}});
  ASSERT_EQ(draft["attachments"].size(), 1u);
  json up = request("POST", "/v1/upload?name=notes+v2%2F..%2Fx.txt", std::string("uploaded words"), true);
  ASSERT_EQ(up["status"], 200) << up.dump();
  const std::string up_body = up["body"];
  json uploaded = json::parse(up_body);
  EXPECT_EQ(uploaded["name"], "notes v2_.._x.txt");
  EXPECT_EQ(uploaded["size"], 14);
  EXPECT_EQ(up_body.substr(0, 8), R"({"path":)");  // the record's order: path, name, size
  const std::string staged = uploaded["path"];
  EXPECT_THAT(staged, ::testing::StartsWith((dir() / "staging" / "remote").string()));
  struct stat st {};
  ASSERT_EQ(::stat(staged.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 14 + 32);  // sealed

  draft["to"] = "Carol <carol@example.org>";
  draft["attachments"].push_back({{"path", staged}, {"name", uploaded["name"]}, {"size", 14}});
  const std::int64_t saved = call("save_draft", {{"draft", draft}});
  ASSERT_GT(saved, 0);
  json other = draft;
  other["attachments"] = json::array();
  EXPECT_TRUE(call("discard_draft", {{"id", call("save_draft", {{"draft", other}})}}).is_null());
  draft["draft_id"] = saved;
  json foreign = draft;
  foreign["attachments"].push_back({{"path", (dir() / "store.json").string()}, {"name", "secret.json"}, {"size", 1}});
  json refused = request("POST", "/v1/rpc/send_message", json{{"draft", foreign}}.dump(), true);
  EXPECT_EQ(refused["status"], 400);
  EXPECT_EQ(refused["body"], R"({"error":"secret.json: can no longer be attached. Remove it and attach it again."})");
  EXPECT_TRUE(smtp_.messages().empty());
  EXPECT_TRUE(call("send_message", {{"draft", draft}}).is_null());
  ASSERT_EQ(smtp_.messages().size(), 1u) << smtp_.log();
  EXPECT_THAT(smtp_.messages()[0].rcpt_tos, ::testing::ElementsAre("carol@example.org"));
  EXPECT_THAT(smtp_.messages()[0].data, ::testing::HasSubstr("notes v2_.._x.txt"));
  EXPECT_THAT(smtp_.messages()[0].data, ::testing::HasSubstr("dXBsb2FkZWQgd29yZHM="));  // "uploaded words"
  EXPECT_THAT(smtp_.messages()[0].data, ::testing::HasSubstr("cGxhbiBjb250ZW50"));      // the forwarded file

  EXPECT_EQ(used.size(), 21u);
}

TEST_F(RemoteRpc, MailChangedReachesTheEventStreamWithinASecond) {
  TempDir out;
  const std::filesystem::path log = out.path() / "events.txt";
  // "--token=": a token may begin with "-", which would read as an option of its own.
  ChildProcess listener({"/usr/bin/python3", std::string(QS_SOURCE_DIR) + "/tests/remote/event_listener.py", "--port",
                         std::to_string(port_), "--token=" + token_},
                        log);
  auto text = [&] {
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // A hang guard, not a time the stream must keep: the listener's start and handshake are slow under load.
  ASSERT_TRUE(eventually([&] { return text().find("ready") != std::string::npos || listener.exited().has_value(); },
                         std::chrono::minutes(4)))
      << text();
  EXPECT_THAT(text(), ::testing::HasSubstr("ready HTTP/1.1 200 OK"));
  const std::int64_t lunch = message_with_subject("lunch?");
  const double changed = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(host().call("set_flag", json{{"ids", {lunch}}, {"flag", "seen"}, {"value", true}}.dump()).ok);
  ASSERT_TRUE(eventually([&] { return listener.exited().has_value(); }, std::chrono::seconds(20))) << text();
  const std::string all = text();
  json result = json::parse(all.substr(all.find('\n') + 1));
  ASSERT_FALSE(result["at"].is_null()) << all;
  EXPECT_LT(result["at"].get<double>() - changed, 1.0) << all;
  EXPECT_THAT(result["frames"].dump(),
              ::testing::HasSubstr("event: mail-changed\\ndata: {\\\"account_id\\\":null,\\\"accounts\\\":[1]}"));
}

}  // namespace
}  // namespace qs::test
