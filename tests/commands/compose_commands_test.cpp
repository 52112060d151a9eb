// The composer's commands on a running program: drafts saved, reopened, replaced and discarded,
// and a reply sent, each checked on a real Dovecot and SMTP server after the account's worker has
// replayed the queued changes; and the description of files offered for attaching (only files a
// draft may attach, each by the path the page gave).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "host_fixture.hpp"
#include "shell/window_events.hpp"
#include "store/accounts.hpp"
#include "support/dovecot.hpp"
#include "support/smtp_server.hpp"
#include "support/test_ca.hpp"
#include "util/files.hpp"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

class FileInfo : public HostTest {};

TEST_F(FileInfo, OnlyAttachableFilesInTheGivenOrder) {
  HeadlessHost& h = start();
  TempDir outside;
  write_file_atomic(outside / "dropped.txt", "hello");
  write_file_atomic(outside / "never offered.pdf", "%PDF");
  write_file_atomic(outside / "vanishes.txt", "x");
  fs::create_directories(outside / "folder");
  fs::create_directories(dir() / "staging" / "open" / "1-0");
  write_file_atomic(dir() / "staging" / "open" / "1-0" / "staged.bin", std::string(1000, 'x'));

  // Dropped on a compose window: the window-event handler allows them, as the shell reports drops.
  h.shell().run_on_loop([&] {
    handle_window_event(h.shell(), WindowEvent{WindowEvent::Kind::FilesDropped,
                                               "compose-0000000000",
                                               0,
                                               false,
                                               {(outside / "dropped.txt").string(), (outside / "vanishes.txt").string(),
                                                (outside / "folder").string()}});
  });
  fs::remove(outside / "vanishes.txt");

  const std::string dropped_other_spelling = (outside / "folder" / ".." / "dropped.txt").string();
  nlohmann::json paths = {(dir() / "staging" / "open" / "1-0" / "staged.bin").string(),
                          (outside / "never offered.pdf").string(),
                          dropped_other_spelling,
                          (outside / "vanishes.txt").string(),
                          (outside / "folder").string(),
                          (dir() / "staging").string()};
  Answer a = h.call("file_info", nlohmann::json{{"paths", paths}}.dump(), "compose-0000000000");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(nlohmann::json::parse(a.json),
            nlohmann::json::parse(
                nlohmann::json::array({
                                          {{"path", paths[0]}, {"name", "staged.bin"}, {"size", 1000}},
                                          {{"path", dropped_other_spelling}, {"name", "dropped.txt"}, {"size", 5}},
                                      })
                    .dump()));
  // Members in their fixed order.
  EXPECT_EQ(a.json.find("{\"path\":"), 1u);

  EXPECT_EQ(h.call("file_info", R"({"paths": []})"), (Answer{true, "[]"}));
}

TEST_F(FileInfo, DropsOnOtherWindowsAllowNothing) {
  HeadlessHost& h = start();
  TempDir outside;
  write_file_atomic(outside / "a.txt", "a");
  h.shell().run_on_loop([&] {
    handle_window_event(h.shell(),
                        WindowEvent{WindowEvent::Kind::FilesDropped, "main", 0, false, {(outside / "a.txt").string()}});
  });
  EXPECT_EQ(h.call("file_info", nlohmann::json{{"paths", {(outside / "a.txt").string()}}}.dump()),
            (Answer{true, "[]"}));
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// An account saved through the form against Dovecot and the SMTP server, its first pass done.
class ComposeOnServer : public HostTest {
 protected:
  static void SetUpTestSuite() { TestCa::instance(); }
  void SetUp() override {
    HostTest::SetUp();
    imap_.seed("ann", "INBOX",
               {"From: Zoe <zoe@example.com>\r\nTo: ann@example.org\r\nSubject: lunch?\r\n"
                "Message-ID: <q1@example.com>\r\n\r\nNoon?\r\n"});
    HeadlessHost& h = start();
    const nlohmann::json form = {{"name", "Work"},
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
    ASSERT_EQ(h.call("save_account", nlohmann::json{{"input", form}}.dump()).ok, true);
    ASSERT_TRUE(eventually([&] {
      return scalar("SELECT count(*) FROM folders WHERE role = 'drafts'") == 1 &&
             scalar("SELECT count(*) FROM messages") == 1;
    }));
  }
  void TearDown() override {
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
  // Once the worker has replayed everything queued.
  bool replayed() {
    return eventually([&] { return scalar("SELECT count(*) FROM ops") == 0; });
  }
  Answer save(const nlohmann::json& draft) {
    return host().call("save_draft", nlohmann::json{{"draft", draft}}.dump());
  }

  Dovecot imap_{{.users = {{"ann", "pw1"}}}};
  SmtpServer smtp_{{.mode = SmtpMode::StartTls, .users = {{"ann", "pw1"}}}};
};

TEST_F(ComposeOnServer, DraftSavedReopenedReplacedAndDiscarded) {
  nlohmann::json draft = {{"account_id", 1},
                          {"to", "Carol <carol@example.org>"},
                          {"cc", ""},
                          {"bcc", ""},
                          {"subject", "Plans für morgen"},
                          {"html", "<p>First words</p>"},
                          {"attachments", nlohmann::json::array()}};
  Answer first = save(draft);
  ASSERT_TRUE(first.ok) << first.json;
  ASSERT_TRUE(replayed());
  std::vector<uint32_t> uids = imap_.uids("ann", "Drafts");
  ASSERT_EQ(uids.size(), 1u);
  EXPECT_THAT(imap_.flags("ann", "Drafts", uids[0]),
              ::testing::AllOf(::testing::HasSubstr("\\Seen"), ::testing::HasSubstr("\\Draft")));
  EXPECT_THAT(imap_.message("ann", "Drafts", uids[0]), ::testing::HasSubstr("First words"));

  // Reopened in a compose window, edited and saved again: the server keeps only the new copy.
  Answer reopened =
      host().call("compose_prepare", nlohmann::json{{"mode", "draft"}, {"id", std::stoll(first.json)}}.dump());
  ASSERT_TRUE(reopened.ok) << reopened.json;
  nlohmann::json again = nlohmann::json::parse(reopened.json);
  EXPECT_EQ(again["subject"], "Plans für morgen");
  EXPECT_EQ(again["to"], "Carol <carol@example.org>");
  EXPECT_EQ(again["draft_id"], std::stoll(first.json));
  again["html"] = "<p>Second words</p>";
  Answer second = save(again);
  ASSERT_TRUE(second.ok) << second.json;
  ASSERT_TRUE(replayed());
  uids = imap_.uids("ann", "Drafts");
  ASSERT_EQ(uids.size(), 1u);
  EXPECT_THAT(imap_.message("ann", "Drafts", uids[0]), ::testing::HasSubstr("Second words"));

  EXPECT_EQ(host().call("discard_draft", nlohmann::json{{"id", std::stoll(second.json)}}.dump()),
            (Answer{true, "null"}));
  ASSERT_TRUE(replayed());
  EXPECT_TRUE(imap_.uids("ann", "Drafts").empty());
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), 1);  // the inbox message only
}

TEST_F(ComposeOnServer, ReplySentThroughSmtpAndFiledInSent) {
  const std::int64_t original = scalar("SELECT id FROM messages");
  Answer prepared = host().call("compose_prepare", nlohmann::json{{"mode", "reply"}, {"id", original}}.dump());
  ASSERT_TRUE(prepared.ok) << prepared.json;
  nlohmann::json draft = nlohmann::json::parse(prepared.json);
  EXPECT_EQ(draft["to"], "Zoe <zoe@example.com>");
  draft["html"] = "<p>Yes, noon.</p>" + draft["html"].get<std::string>();
  EXPECT_EQ(host().call("send_message", nlohmann::json{{"draft", draft}}.dump()), (Answer{true, "null"}));

  ASSERT_EQ(smtp_.messages().size(), 1u) << smtp_.log();
  EXPECT_TRUE(smtp_.messages()[0].tls);
  EXPECT_EQ(smtp_.messages()[0].auth_user, "ann");
  EXPECT_THAT(smtp_.messages()[0].rcpt_tos, ::testing::ElementsAre("zoe@example.com"));
  EXPECT_THAT(smtp_.messages()[0].data, ::testing::HasSubstr("In-Reply-To: <q1@example.com>"));
  ASSERT_TRUE(replayed());
  const std::vector<uint32_t> sent = imap_.uids("ann", "Sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(imap_.flags("ann", "Sent", sent[0]), "\\Seen");
  EXPECT_THAT(imap_.message("ann", "Sent", sent[0]), ::testing::HasSubstr("Subject: Re: lunch?"));
  const std::vector<uint32_t> inbox = imap_.uids("ann", "INBOX");
  ASSERT_EQ(inbox.size(), 1u);
  EXPECT_THAT(imap_.flags("ann", "INBOX", inbox[0]), ::testing::HasSubstr("\\Answered"));
}

}  // namespace
}  // namespace qs::test
