// Sending over SMTP against a real server on loopback (aiosmtpd), checked from what the server
// received; and the filing that follows (the Sent copy, the removed draft, the answered mark).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mail/drafts.hpp"
#include "mail/outgoing_fixture.hpp"
#include "mail/send.hpp"
#include "mail/texts.hpp"
#include "net/smtp/address.hpp"
#include "store/message_files.hpp"
#include "store/message_ref.hpp"
#include "support/line_stream.hpp"
#include "support/smtp_server.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using test::SmtpMode;
using test::SmtpServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const char kPng[] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

class SendTest : public test::OutgoingStoreTest {
 protected:
  Account smtp_account(int port, const std::string& security, bool accept_invalid = false) {
    Account a = account();
    a.smtp_host = "127.0.0.1";
    a.smtp_port = static_cast<std::uint16_t>(port);
    a.smtp_security = security;
    a.accept_invalid_certs = accept_invalid;
    return a;
  }
  OutgoingMessage build(const DraftInput& d) { return build_outgoing_message(dir(), account(), d); }
};

TEST_F(SendTest, ServerReceivesEnvelopeAndMessageWithoutBcc) {
  SmtpServer server({.mode = SmtpMode::StartTls, .users = {{"bob", "s3cret"}}});
  fs::path file = dir() / "agenda.txt";
  write_file_plain(file, "1. coffee\n.2. more coffee\n");
  DraftInput d = draft("Carol <carol@example.org>, dave@example.org");
  d.cc = "erin@example.org";
  d.bcc = "frank@example.org, carol@example.org";
  d.in_reply_to = "orig@example.org";
  d.html = std::string("<p>See you</p><img src=\"data:image/png;base64,") + kPng + "\">";
  d.attachments = {AttachIn{file.string(), "agenda.txt", 0}};
  OutgoingMessage m = build(d);
  send_smtp(smtp_account(server.port(), "starttls"), "s3cret", m);

  auto got = server.messages();
  ASSERT_EQ(got.size(), 1u) << server.log();
  EXPECT_TRUE(got[0].tls);
  EXPECT_EQ(got[0].auth_user, "bob");
  EXPECT_EQ(got[0].helo, smtp::hello_name());
  EXPECT_EQ(got[0].mail_from, "bob@example.org");
  EXPECT_THAT(got[0].rcpt_tos, ElementsAre("carol@example.org", "dave@example.org", "erin@example.org",
                                           "frank@example.org", "carol@example.org"));
  ASSERT_TRUE(m.transmit);
  EXPECT_EQ(got[0].data, *m.transmit);
  EXPECT_THAT(got[0].data, Not(HasSubstr("frank@")));
  EXPECT_THAT(test::header_names(got[0].data), ElementsAre("From", "Subject", "Message-ID", "Date", "X-Mailer", "To",
                                                           "Cc", "In-Reply-To", "MIME-Version", "Content-Type"));
  auto p = parse_message(got[0].data);
  ASSERT_TRUE(p);
  EXPECT_THAT(*p->header("Content-Type"), HasSubstr("multipart/mixed"));
  ASSERT_EQ(p->parts.size(), 4u);
  EXPECT_EQ(p->parts[0].mime, "text/plain");
  EXPECT_EQ(p->parts[1].mime, "text/html");
  EXPECT_EQ(p->parts[2].mime, "image/png");
  ASSERT_TRUE(p->parts[2].content_id);
  EXPECT_THAT(p->parts[1].text, HasSubstr("<img src=\"cid:" + *p->parts[2].content_id + "\">"));
  EXPECT_EQ(p->parts[3].file_name, "agenda.txt");
  EXPECT_EQ(p->parts[3].content, "1. coffee\n.2. more coffee\n");
  EXPECT_THAT(m.stored, HasSubstr("\r\nBcc: frank@example.org, carol@example.org\r\n"));
}

TEST_F(SendTest, ConnectionSecurityFromTheAccount) {
  const auto& ca = test::TestCa::instance();
  struct Case {
    const char* name;
    SmtpMode mode;
    std::string security;
    std::optional<test::CertFiles> cert;
    bool accept_invalid;
    bool tls;
    std::string error;  // empty: delivered
  } cases[] = {
      {"plain to this computer", SmtpMode::Plain, "none", {}, false, false, ""},
      {"STARTTLS", SmtpMode::StartTls, "starttls", {}, false, true, ""},
      {"implicit TLS", SmtpMode::ImplicitTls, "tls", {}, false, true, ""},
      {"capital None means implicit TLS", SmtpMode::ImplicitTls, "None", {}, false, true, ""},
      {"STARTTLS asked, server without it",
       SmtpMode::Plain,
       "starttls",
       {},
       false,
       false,
       mail_texts::server_refused("tls error: the server does not offer STARTTLS")},
      {"untrusted certificate", SmtpMode::ImplicitTls, "tls", ca.untrusted(), false, false, "tls error"},
      {"untrusted certificate pinned by the account", SmtpMode::ImplicitTls, "tls", ca.untrusted(), true, true, ""},
      {"another certificate than the pinned one", SmtpMode::ImplicitTls, "tls", ca.untrusted_other(), true, false,
       mail_texts::server_refused("tls error: certificate verify failed: certificate rejected")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer server({.mode = c.mode, .cert = c.cert});
    std::string error = test::error_of([&] {
      Account a = smtp_account(server.port(), c.security, c.accept_invalid);
      if (c.accept_invalid) a.smtp_cert_sha256 = test::certificate_sha256(ca.untrusted().cert);
      send_smtp(a, "", build(draft()));
    });
    if (c.error.empty()) {
      EXPECT_EQ(error, "<no error>");
      ASSERT_EQ(server.messages().size(), 1u);
      EXPECT_EQ(server.messages()[0].tls, c.tls);
    } else if (c.error == "tls error") {
      EXPECT_THAT(error, StartsWith(mail_texts::server_refused("tls error: ")));
      EXPECT_TRUE(server.messages().empty());
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_TRUE(server.messages().empty());
    }
  }
}

TEST_F(SendTest, ChecksBeforeAnyConnection) {
  SmtpServer server({.mode = SmtpMode::Plain});
  struct Case {
    const char* name;
    std::string host;
    std::string security;
    std::string sender;
    std::vector<std::string> recipients;
    std::string error;
  } cases[] = {
      {"no recipient comes first", "localhost.", "none", "not valid", {}, std::string(mail_texts::kNoRecipient)},
      {"plain SMTP to another computer",
       "localhost.",
       "none",
       "not valid",
       {"x"},
       std::string(mail_texts::kPlainSmtpRefused)},
      {"sender not an address", "127.0.0.1", "none", "bob at example", {"x"}, std::string(mail_texts::kBadSender)},
      {"first bad recipient as written",
       "127.0.0.1",
       "none",
       "bob@example.org",
       {"ok@example.org", "Carol <carol@example.org>", "y"},
       mail_texts::bad_recipient("Carol <carol@example.org>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account a = smtp_account(server.port(), c.security);
    a.smtp_host = c.host;
    OutgoingMessage m{"Subject: x\r\n\r\nbody\r\n", c.sender, c.recipients, std::nullopt};
    EXPECT_EQ(test::error_of([&] { send_smtp(a, "", m); }), c.error);
  }
  EXPECT_TRUE(server.messages().empty());
}

TEST_F(SendTest, SignInOnlyWithAPassword) {
  struct Case {
    const char* name;
    std::string auth_type;
    std::string password;
    std::vector<test::MailUser> users;
    std::string auth_user;
  } cases[] = {
      {"password", "password", "s3cret", {{"bob", "s3cret"}}, "bob"},
      {"no saved password", "password", "", {}, ""},
      {"oauth account without a token", "oauth2", "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpServer server({.mode = SmtpMode::Plain, .users = c.users});
    Account a = smtp_account(server.port(), "none");
    a.auth_type = c.auth_type;
    send_smtp(a, c.password, build(draft()));
    ASSERT_EQ(server.messages().size(), 1u);
    EXPECT_EQ(server.messages()[0].auth_user, c.auth_user);
  }
}

TEST_F(SendTest, RefusalsCarryTheClientsDescription) {
  SmtpServer server(
      {.mode = SmtpMode::Plain, .users = {{"bob", "s3cret"}}, .refuse_recipients = {"nobody@example.org"}});
  struct Case {
    const char* name;
    std::string password;
    std::string to;
    std::string error;
  } cases[] = {
      {"refused recipient", "s3cret", "carol@example.org, nobody@example.org",
       "permanent error (550): 5.1.1 <nobody@example.org>: Recipient address rejected"},
      {"wrong password", "nope", "carol@example.org",
       "permanent error (535): 5.7.8 Authentication credentials invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(test::error_of([&] { send_smtp(smtp_account(server.port(), "none"), c.password, build(draft(c.to))); }),
              mail_texts::server_refused(c.error));
  }
  int closed = test::free_loopback_port();
  EXPECT_THAT(test::error_of([&] { send_smtp(smtp_account(closed, "none"), "", build(draft())); }),
              StartsWith(mail_texts::server_refused("Connection error: ")));
  EXPECT_TRUE(server.messages().empty());
}

// ---- filing after the server took the message ----

class AfterSendTest : public SendTest {
 protected:
  void SetUp() override {
    SendTest::SetUp();
    inbox_ = add_folder(account_id_, "INBOX", "inbox");
    drafts_ = add_folder(account_id_, "Drafts", "drafts");
    sent_ = add_folder(account_id_, "Sent Items", "sent");
    add_folder(account_id_, "Sent 2", "sent");
    original_ =
        store_raw(account_id_, inbox_, "Message-ID: <orig@x.org>\r\nSubject: question\r\n\r\nbody\r\n", false, 5);
    draft_ = store_raw(account_id_, drafts_, "Message-ID: <d@x.org>\r\nSubject: answer\r\n\r\nbody\r\n", true, 9);
    sql_execute(db_, "DELETE FROM ops", {});
  }
  DraftInput reply() {
    DraftInput d = draft();
    d.bcc = "hidden@example.org";
    d.draft_id = draft_;
    d.reply_to_id = original_;
    return d;
  }
  std::vector<std::int64_t> in_folder(std::int64_t folder) {
    std::vector<std::int64_t> ids;
    Stmt st = db_.prepare("SELECT id FROM messages WHERE folder_id = " + std::to_string(folder) + " ORDER BY id");
    while (st.step()) ids.push_back(st.get_i64(0));
    return ids;
  }
  bool answered(std::int64_t id) {
    return count("SELECT answered FROM messages WHERE id = " + std::to_string(id)) == 1;
  }
  std::int64_t inbox_ = 0, drafts_ = 0, sent_ = 0, original_ = 0, draft_ = 0;
};

TEST_F(AfterSendTest, FilesTheSentCopyRemovesTheDraftMarksTheReply) {
  DraftInput d = reply();
  OutgoingMessage m = build(d);
  after_send(db_, dir(), account(), d, m);

  std::vector<std::int64_t> sent = in_folder(sent_);
  ASSERT_EQ(sent.size(), 1u);
  auto ref = load_message_ref(db_, sent[0]);
  EXPECT_TRUE(ref->seen);
  EXPECT_FALSE(ref->draft);
  EXPECT_FALSE(ref->flagged);
  auto body = read_message_body(dir(), account_id_, sent[0]);
  EXPECT_EQ(std::string(body.begin(), body.end()), m.stored);
  EXPECT_FALSE(load_message_ref(db_, draft_));
  EXPECT_FALSE(fs::exists(sealed_message_path(dir(), account_id_, draft_)));
  EXPECT_TRUE(answered(original_));
  EXPECT_THAT(
      ops(),
      ElementsAre("{\"kind\":\"Append\",\"folder\":\"Sent Items\",\"msg_id\":" + std::to_string(sent[0]) +
                      ",\"flags\":[\"\\\\Seen\"],\"drop_after\":false}",
                  "{\"kind\":\"Delete\",\"folder\":\"Drafts\",\"targets\":[{\"uid\":9,\"message_id\":\"d@x.org\"}]}",
                  "{\"kind\":\"Flags\",\"folder\":\"INBOX\",\"targets\":[{\"uid\":5,\"message_id\":\"orig@x.org\"}],"
                  "\"flag\":\"\\\\Answered\",\"add\":true}"));
}

TEST_F(AfterSendTest, WithoutASentCopy) {
  struct Case {
    const char* name;
    std::string imap_host;
    bool sent_folder;
  } cases[] = {
      {"no Sent folder", "imap.example.org", false},
      {"provider files sent mail itself", "imap.gmail.com", true},
      {"provider name in capitals inside the host", "MAIL.GMAIL.COM.example", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql_execute(db_, "UPDATE accounts SET imap_host = ?1", {std::string_view(c.imap_host)});
    sql_execute(db_, "UPDATE folders SET role = ?1 WHERE path LIKE 'Sent%'",
                {std::string_view(c.sent_folder ? "sent" : "")});
    sql_execute(db_, "DELETE FROM ops", {});
    sql_execute(db_, "UPDATE messages SET answered = 0", {});
    DraftInput d = reply();
    d.draft_id = store_raw(account_id_, drafts_, "Subject: d\r\n\r\nx\r\n", true);
    after_send(db_, dir(), account(), d, build(d));
    EXPECT_TRUE(in_folder(sent_).empty());
    EXPECT_FALSE(load_message_ref(db_, *d.draft_id));
    EXPECT_TRUE(answered(original_));
    for (const auto& op : ops()) EXPECT_THAT(op, Not(HasSubstr("\"Append\"")));
  }
}

TEST_F(AfterSendTest, AnsweredMarkIsACourtesy) {
  struct Case {
    const char* name;
    std::function<void()> before;
  } cases[] = {
      {"replied-to message deleted meanwhile",
       [&] { sql_execute(db_, "DELETE FROM messages WHERE id = ?1", {original_}); }},
      {"marking fails",
       [&] {
         db_.exec_batch(
             "CREATE TRIGGER no_answer BEFORE UPDATE OF answered ON messages "
             "BEGIN SELECT RAISE(ABORT, 'read only'); END");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const size_t sent_before = in_folder(sent_).size();
    DraftInput d = reply();
    after_send(db_, dir(), account(), d, build(d));
    EXPECT_EQ(in_folder(sent_).size(), sent_before + 1);
    EXPECT_FALSE(load_message_ref(db_, draft_));
    EXPECT_FALSE(answered(original_));
    for (const auto& op : ops()) EXPECT_THAT(op, Not(HasSubstr("\"Flags\"")));
  }
}

TEST_F(AfterSendTest, FailureRollsEverythingBack) {
  db_.exec_batch("CREATE TRIGGER no_ops BEFORE INSERT ON ops BEGIN SELECT RAISE(ABORT, 'queue is full'); END");
  DraftInput d = reply();
  EXPECT_EQ(test::error_of([&] { after_send(db_, dir(), account(), d, build(d)); }), "queue is full");
  EXPECT_TRUE(in_folder(sent_).empty());
  EXPECT_TRUE(load_message_ref(db_, draft_));
  EXPECT_TRUE(fs::exists(sealed_message_path(dir(), account_id_, draft_)));
  EXPECT_FALSE(answered(original_));
  EXPECT_EQ(test::count_files(dir() / "mail", ".qsx"), 2u);
}

TEST_F(AfterSendTest, SentButNotFiledStillTellsEveryone) {
  AppState& s = state();
  db_.exec_batch("CREATE TRIGGER no_ops BEFORE INSERT ON ops BEGIN SELECT RAISE(ABORT, 'queue is full'); END");
  DraftInput d = reply();
  EXPECT_EQ(test::error_of([&] { file_sent_message(s.mail(), account(), d, build(d)); }),
            mail_texts::sent_not_filed("queue is full"));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].name, "mail-changed");
  EXPECT_THAT(events()[0].worker_requests, ElementsAre(SyncRequest::Changes));
  EXPECT_TRUE(load_message_ref(db_, draft_));
}

}  // namespace
}  // namespace qs
