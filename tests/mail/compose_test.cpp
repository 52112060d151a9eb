// The composer's operations on a running program over a filled store: preparing every mode through
// the command (the page's exact answer), the scope refusals a remote session meets, saving,
// discarding and replacing drafts with their queued server changes and events, sending through a
// real SMTP server, the rollbacks of the paths that remove message files, and the upload checks of
// remote drafts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "content/mime.hpp"
#include "content/texts.hpp"
#include "mail/compose.hpp"
#include "mail/outgoing.hpp"
#include "mail/texts.hpp"
#include "mail_fixture.hpp"
#include "store/accounts.hpp"
#include "store/message_files.hpp"
#include "store/message_store_fixture.hpp"
#include "store/texts.hpp"
#include "support/smtp_server.hpp"
#include "util/files.hpp"
#include "util/json_write.hpp"

namespace qs::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string text(std::string_view s) { return json::json_string(s); }

// Account 1 ("work@example.org") with server folders INBOX, Drafts and Sent and a local drafts folder;
// account 2 with an inbox.
class Compose : public MailHostTest {
 protected:
  void SetUp() override {
    MailHostTest::SetUp();
    add_account(1, "work");
    add_account(2, "home");
    inbox = add_folder(1, "INBOX", "inbox");
    drafts = add_folder(1, "Drafts", "drafts");
    sent = add_folder(1, "Sent", "sent");
    inbox2 = add_folder(2, "INBOX", "inbox");
    {
      auto db = state().main_db.lock();
      sql_execute(*db,
                  "INSERT INTO folders(account_id, path, name, delim, role, local) VALUES(1, ?1, 'Kept', '/', '', 1)",
                  {std::string_view(std::string("\0local/Kept", 11))});
      local = db->last_insert_rowid();
    }
  }

  std::int64_t add_raw(std::int64_t account, std::int64_t folder, const std::string& raw, bool draft = false,
                       std::optional<std::uint32_t> uid = std::nullopt) {
    MessageInput in;
    in.raw = raw;
    in.account_id = account;
    in.folder_id = folder;
    in.arrival = 1000;
    in.draft = draft;
    in.uid = uid;
    auto db = state().main_db.lock();
    Txn txn(*db);
    const std::int64_t id = store_message(txn, dir(), in);
    txn.commit();
    return id;
  }
  bool has_file(std::int64_t account, std::int64_t id) { return fs::exists(sealed_message_path(dir(), account, id)); }
  bool exists(std::int64_t id) { return scalar("SELECT count(*) FROM messages WHERE id = " + std::to_string(id)) == 1; }
  std::vector<std::string> ops() {
    auto db = state().main_db.lock();
    std::vector<std::string> out;
    Stmt st = db->prepare("SELECT payload FROM ops ORDER BY id");
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  }
  void clear_ops() {
    auto db = state().main_db.lock();
    sql_execute(*db, "DELETE FROM ops", {});
  }
  void run_sql(const std::string& sql) {
    auto db = state().main_db.lock();
    db->exec_batch(sql);
  }
  std::vector<std::string> mail_changed_events() {
    std::vector<std::string> out;
    for (const auto& e : host().shell().events())
      if (e.name == "mail-changed") out.push_back(e.payload_json);
    return out;
  }
  Answer prepare(const nlohmann::json& args) { return host().call("compose_prepare", args.dump()); }
  nlohmann::json draft_json(const std::string& subject = "Plans") {
    return {
        {"account_id", 1},     {"to", "Carol <carol@example.org>"},     {"cc", ""}, {"bcc", ""}, {"subject", subject},
        {"html", "<p>Hi</p>"}, {"attachments", nlohmann::json::array()}};
  }
  Answer save(const nlohmann::json& draft) {
    return host().call("save_draft", nlohmann::json{{"draft", draft}}.dump());
  }

  std::int64_t inbox = 0, drafts = 0, sent = 0, inbox2 = 0, local = 0;
};

const char kFromOther[] =
    "From: Zoe <zoe@example.com>\r\n"
    "To: Work <WORK@example.org>, Carl <carl@example.org>, zoe@example.com\r\n"
    "Cc: work@example.org, Dan <dan@example.org>, carl@EXAMPLE.org, dan@example.org\r\n"
    "Subject: RE: re:  plans\r\n"
    "Message-ID: <m1@example.com>\r\n"
    "References: <r0@example.com>\r\n"
    "\r\n"
    "Body\r\n";

const char kWithReplyTo[] =
    "From: Zoe <zoe@example.com>\r\n"
    "Reply-To: List <list@example.com>\r\n"
    "To: work@example.org\r\n"
    "Subject: list mail\r\n"
    "\r\n"
    "Body\r\n";

const char kOwn[] =
    "From: Work <Work@Example.org>\r\n"
    "To: Erin <erin@example.org>\r\n"
    "Cc: fay@example.org, work@example.org\r\n"
    "Subject: mine\r\n"
    "\r\n"
    "Body\r\n";

const char kWithAttachment[] =
    "From: Zoe <zoe@example.com>\r\n"
    "To: work@example.org\r\n"
    "Subject: Fw: FWD: agenda\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n"
    "\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n"
    "--b\r\nContent-Type: text/plain; name=agenda.txt\r\nContent-Disposition: attachment; filename=agenda.txt\r\n\r\n"
    "1. coffee\r\n"
    "--b--\r\n";

const char kSavedDraft[] =
    "From: Work <work@example.org>\r\n"
    "To: Carol <carol@example.org>\r\n"
    "Bcc: hidden@example.org\r\n"
    "Subject: half written\r\n"
    "In-Reply-To: <p1@example.com> <p2@example.com>\r\n"
    "References: <r0@example.com> <p1@example.com>\r\n"
    "\r\n"
    "Draft body\r\n";

TEST_F(Compose, PreparingEachMode) {
  const std::int64_t other = add_raw(1, inbox, kFromOther);
  const std::int64_t reply_to = add_raw(1, inbox, kWithReplyTo);
  const std::int64_t own = add_raw(1, inbox, kOwn);
  const std::int64_t in_sent =
      add_raw(1, sent, "From: someone@example.com\r\nTo: erin@example.org\r\nSubject: s\r\n\r\nx\r\n");
  const std::int64_t attached = add_raw(1, inbox, kWithAttachment);
  const std::int64_t saved = add_raw(1, drafts, kSavedDraft, true);
  const std::int64_t elsewhere = add_raw(2, inbox2, kFromOther);

  struct Case {
    const char* name;
    nlohmann::json args;
    // Expected members of the answer; others are not compared.
    nlohmann::json expected;
    size_t attachments = 0;
  } cases[] = {
      {"new with account and recipient",
       {{"mode", "new"}, {"id", other}, {"accountId", 2}, {"to", "a@b.c"}},
       {{"account_id", 2}, {"to", "a@b.c"}, {"subject", ""}, {"html", ""}, {"reply_to_id", nullptr}}},
      {"new without anything", {{"mode", "new"}}, {{"account_id", nullptr}, {"to", ""}}},
      {"reply to someone else",
       {{"mode", "reply"}, {"id", other}, {"accountId", 2}},
       {{"account_id", 1},
        {"to", "Zoe <zoe@example.com>"},
        {"cc", ""},
        {"bcc", ""},
        {"subject", "Re: plans"},
        {"in_reply_to", "m1@example.com"},
        {"references", "r0@example.com m1@example.com"},
        {"reply_to_id", other},
        {"draft_id", nullptr}}},
      {"reply to all leaves out the account and repeats",
       {{"mode", "reply_all"}, {"id", other}},
       {{"to", "Zoe <zoe@example.com>, Carl <carl@example.org>"}, {"cc", "Dan <dan@example.org>, dan@example.org"}}},
      {"reply goes to Reply-To",
       {{"mode", "reply"}, {"id", reply_to}},
       {{"to", "List <list@example.com>"},
        {"subject", "Re: list mail"},
        {"in_reply_to", nullptr},
        {"references", nullptr}}},
      {"reply to one's own message", {{"mode", "reply"}, {"id", own}}, {{"to", "Erin <erin@example.org>"}, {"cc", ""}}},
      {"reply to all of one's own keeps its Cc",
       {{"mode", "reply_all"}, {"id", own}},
       {{"to", "Erin <erin@example.org>"}, {"cc", "fay@example.org, work@example.org"}}},
      {"reply in the Sent folder", {{"mode", "reply"}, {"id", in_sent}}, {{"to", "erin@example.org"}}},
      {"unknown mode is a reply", {{"mode", "Forward"}, {"id", other}}, {{"to", "Zoe <zoe@example.com>"}}},
      {"forward stages the attachment and keeps the recipient",
       {{"mode", "forward"}, {"id", attached}, {"to", "x@example.org"}},
       {{"to", "x@example.org"},
        {"cc", ""},
        {"subject", "Fwd: agenda"},
        {"reply_to_id", nullptr},
        {"draft_id", nullptr},
        {"in_reply_to", nullptr}},
       1},
      {"reopened draft",
       {{"mode", "draft"}, {"id", saved}, {"to", "ignored@example.org"}},
       {{"to", "Carol <carol@example.org>"},
        {"bcc", "hidden@example.org"},
        {"subject", "half written"},
        {"in_reply_to", "p1@example.com"},
        {"references", "r0@example.com p1@example.com"},
        {"draft_id", saved},
        {"reply_to_id", nullptr}}},
      {"another account's message", {{"mode", "reply"}, {"id", elsewhere}}, {{"account_id", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = prepare(c.args);
    ASSERT_TRUE(a.ok) << a.json;
    // The page's layout: the eleven members in record order.
    EXPECT_EQ(a.json.find("{\"account_id\":"), 0u) << a.json;
    EXPECT_NE(a.json.find("\"html\":"), std::string::npos);
    EXPECT_LT(a.json.find("\"attachments\":"), a.json.find("\"in_reply_to\":"));
    EXPECT_LT(a.json.find("\"reply_to_id\":"), a.json.find("\"draft_id\":"));
    const auto got = nlohmann::json::parse(a.json);
    EXPECT_EQ(got.size(), 11u);
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(got[key], value) << key;
    ASSERT_EQ(got["attachments"].size(), c.attachments);
    for (const auto& att : got["attachments"]) {
      EXPECT_EQ(att["name"], "agenda.txt");
      EXPECT_EQ(att["size"], 9);
      // Staged, so a draft may attach it.
      EXPECT_TRUE(is_attachable_path(state().mail(), att["path"].get<std::string>()));
    }
  }
}

TEST_F(Compose, PreparingFailures) {
  const std::int64_t gone_file = add_raw(1, inbox, kFromOther);
  fs::remove(sealed_message_path(dir(), 1, gone_file));
  const std::int64_t unreadable = add_raw(1, inbox, "no header at all\r\n");
  const std::int64_t orphan = add_raw(1, inbox, kFromOther);
  run_sql("UPDATE messages SET account_id = 99 WHERE id = " + std::to_string(orphan));
  struct Case {
    const char* name;
    nlohmann::json args;
    std::string error;
  } cases[] = {
      {"no id", {{"mode", "reply_all"}, {"accountId", 1}}, std::string(mail_texts::kNoMessageSelected)},
      {"no such message", {{"mode", "forward"}, {"id", 123456}}, std::string(content_texts::kMessageGone)},
      {"account gone", {{"mode", "reply"}, {"id", orphan}}, std::string(content_texts::kAccountNotFound)},
      {"file gone", {{"mode", "draft"}, {"id", gone_file}}, "That message is missing from this computer"},
      {"not a message", {{"mode", "reply"}, {"id", unreadable}}, std::string(content_texts::kMessageUnreadable)},
  };
  for (const auto& c : cases) EXPECT_EQ(prepare(c.args), (Answer{false, text(c.error)})) << c.name;
}

// A remote session's scope: anything of another account is refused before it is read or changed.
TEST_F(Compose, SessionScopeRefusesOtherAccounts) {
  const std::int64_t mine = add_raw(2, inbox2, kFromOther);
  const std::int64_t theirs = add_raw(1, inbox, kFromOther);
  const std::int64_t their_draft = add_raw(1, drafts, kSavedDraft, true);
  const Scope session = Scope::only({2});
  MailContext mail = state().mail();
  DraftInput own;
  own.account_id = 2;
  own.to = "carol@example.org";
  const std::string refused(store_texts::kNotAvailable);
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"prepare another account's message", [&] { compose_prepare_in_scope(mail, session, "reply", theirs, {}, {}); }},
      {"new for another account", [&] { compose_prepare_in_scope(mail, session, "new", {}, 1, {}); }},
      {"new naming another account's message", [&] { compose_prepare_in_scope(mail, session, "new", theirs, 2, {}); }},
      {"save for another account",
       [&] {
         DraftInput d = own;
         d.account_id = 1;
         save_draft_in_scope(mail, session, d);
       }},
      {"save replacing another account's draft",
       [&] {
         DraftInput d = own;
         d.draft_id = their_draft;
         save_draft_in_scope(mail, session, d);
       }},
      {"send answering another account's message",
       [&] {
         DraftInput d = own;
         d.reply_to_id = theirs;
         send_message_in_scope(mail, session, d);
       }},
      {"discard another account's draft", [&] { discard_draft_in_scope(mail, session, their_draft); }},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.call), refused) << c.name;
  EXPECT_TRUE(exists(their_draft));
  EXPECT_TRUE(ops().empty());
  EXPECT_EQ(compose_prepare_in_scope(mail, session, "reply", mine, {}, {}).reply_to_id, mine);
  EXPECT_EQ(compose_prepare_in_scope(mail, Scope::only({}), "new", {}, {}, "a@b.c").to, "a@b.c");
}

TEST_F(Compose, SavingAndReplacingADraft) {
  TempDir outside;
  write_file_atomic(outside / "plan.txt", "the plan");
  state().attach_paths.lock()->insert(fs::canonical(outside / "plan.txt"));
  nlohmann::json d = draft_json();
  d["attachments"] = {{{"path", (outside / "plan.txt").string()}, {"name", "plan.txt"}, {"size", 8}}};
  Answer first = save(d);
  ASSERT_TRUE(first.ok) << first.json;
  const std::int64_t id = std::stoll(first.json);
  EXPECT_EQ(scalar("SELECT folder_id FROM messages WHERE id = " + first.json), drafts);
  EXPECT_EQ(scalar("SELECT draft + seen FROM messages WHERE id = " + first.json), 2);
  EXPECT_THAT(ops(), ElementsAre("{\"kind\":\"Append\",\"folder\":\"Drafts\",\"msg_id\":" + first.json +
                                 ",\"flags\":[\"\\\\Draft\",\"\\\\Seen\"],\"drop_after\":false}"));
  EXPECT_THAT(mail_changed_events(), ElementsAre(R"({"account_id":null,"accounts":[1]})"));

  // Reopened and saved again: the new copy replaces the old one, whose server copy is deleted.
  run_sql("UPDATE messages SET uid = 41 WHERE id = " + first.json);
  clear_ops();
  Answer reopened = prepare({{"mode", "draft"}, {"id", id}});
  ASSERT_TRUE(reopened.ok) << reopened.json;
  nlohmann::json again = nlohmann::json::parse(reopened.json);
  EXPECT_EQ(again["subject"], "Plans");
  ASSERT_EQ(again["attachments"].size(), 1u);
  again["account_id"] = 1;
  Answer second = save(again);
  ASSERT_TRUE(second.ok) << second.json;
  EXPECT_FALSE(exists(id));
  EXPECT_FALSE(has_file(1, id));
  const std::vector<std::string> queued = ops();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_THAT(queued[0], HasSubstr("\"msg_id\":" + second.json));
  EXPECT_THAT(queued[1], HasSubstr("{\"kind\":\"Delete\",\"folder\":\"Drafts\",\"targets\":[{\"uid\":41,"));
}

TEST_F(Compose, SavingRefusals) {
  TempDir outside;
  write_file_atomic(outside / "never picked.txt", "x");
  nlohmann::json unpicked = draft_json();
  unpicked["attachments"] = {
      {{"path", (outside / "never picked.txt").string()}, {"name", "never picked.txt"}, {"size", 1}}};
  nlohmann::json no_account = draft_json();
  no_account["account_id"] = 77;
  struct Case {
    const char* name;
    nlohmann::json draft;
    std::string error;
  } cases[] = {
      {"attachment never picked", unpicked, mail_texts::cannot_attach("never picked.txt")},
      {"no such account", no_account, std::string(content_texts::kAccountNotFound)},
  };
  for (const auto& c : cases) EXPECT_EQ(save(c.draft), (Answer{false, text(c.error)})) << c.name;
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), 0);
  EXPECT_TRUE(mail_changed_events().empty());
}

TEST_F(Compose, DiscardingDrafts) {
  const std::int64_t server_draft = add_raw(1, drafts, kSavedDraft, false, 12);
  const std::int64_t flagged_elsewhere = add_raw(1, inbox, kSavedDraft, true);
  const std::int64_t local_draft = add_raw(1, local, kSavedDraft, true);
  const std::int64_t plain = add_raw(1, inbox, kFromOther);
  struct Case {
    const char* name;
    std::int64_t id;
    std::string answer;  // the command's JSON answer or rejection
    bool ok;
    std::vector<std::string> queued;
    std::vector<std::string> events;
  } cases[] = {
      {"no such message: nothing happens", 424242, "null", true, {}, {}},
      {"not a draft", plain, text(mail_texts::kNotADraft), false, {}, {}},
      {"in the Drafts folder",
       server_draft,
       "null",
       true,
       {"{\"kind\":\"Delete\",\"folder\":\"Drafts\",\"targets\":[{\"uid\":12,\"message_id\":\"\"}]}"},
       {R"({"account_id":null,"accounts":[1]})"}},
      {"flagged draft in another folder",
       flagged_elsewhere,
       "null",
       true,
       {"{\"kind\":\"Delete\",\"folder\":\"INBOX\",\"targets\":[{\"uid\":null,\"message_id\":\"\"}]}"},
       {R"({"account_id":null,"accounts":[1]})"}},
      {"local draft: no server change", local_draft, "null", true, {}, {R"({"account_id":null,"accounts":[1]})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_ops();
    const size_t events_before = mail_changed_events().size();
    EXPECT_EQ(host().call("discard_draft", nlohmann::json{{"id", c.id}}.dump()), (Answer{c.ok, c.answer}));
    EXPECT_EQ(ops().size(), c.queued.size());
    for (size_t i = 0; i < c.queued.size() && i < ops().size(); ++i)
      EXPECT_THAT(ops()[i], HasSubstr(c.queued[i].substr(0, c.queued[i].find("\"message_id\""))));
    std::vector<std::string> events = mail_changed_events();
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<long>(events_before), events.end()), c.events);
    if (c.id != 424242) {
      EXPECT_EQ(exists(c.id), !c.ok);
      EXPECT_EQ(has_file(1, c.id), !c.ok);
    }
  }
}

// Every path that removes a message file, failing inside its transaction: rows, files and queue stay
// as they were, and nothing is announced.
TEST_F(Compose, FailedRemovalsLeaveRowsAndFiles) {
  const std::int64_t saved = add_raw(1, drafts, kSavedDraft, true, 5);
  struct Case {
    const char* name;
    const char* sabotage;
    std::function<Answer()> call;
    std::string error;
  } cases[] = {
      {"discarding, deletion refused",
       "CREATE TRIGGER sabotage BEFORE DELETE ON messages BEGIN SELECT RAISE(ABORT, 'disk says no'); END",
       [&] {
         return host().call("discard_draft", nlohmann::json{{"id", saved}}.dump());
       },
       "disk says no"},
      {"discarding, queue refused",
       "CREATE TRIGGER sabotage BEFORE INSERT ON ops BEGIN SELECT RAISE(ABORT, 'queue is full'); END",
       [&] {
         return host().call("discard_draft", nlohmann::json{{"id", saved}}.dump());
       },
       "queue is full"},
      {"replacing, deletion of the old copy refused",
       "CREATE TRIGGER sabotage BEFORE DELETE ON messages BEGIN SELECT RAISE(ABORT, 'disk says no'); END",
       [&] {
         nlohmann::json d = draft_json();
         d["draft_id"] = saved;
         return save(d);
       },
       "disk says no"},
      {"replacing, the Delete change refused",
       "CREATE TRIGGER sabotage BEFORE INSERT ON ops WHEN NEW.payload LIKE '%Delete%' "
       "BEGIN SELECT RAISE(ABORT, 'queue is full'); END",
       [&] {
         nlohmann::json d = draft_json();
         d["draft_id"] = saved;
         return save(d);
       },
       "queue is full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t next_id = scalar("SELECT seq FROM sqlite_sequence WHERE name = 'messages'") + 1;
    run_sql(c.sabotage);
    EXPECT_EQ(c.call(), (Answer{false, text(c.error)}));
    run_sql("DROP TRIGGER sabotage");
    EXPECT_TRUE(exists(saved));
    EXPECT_TRUE(has_file(1, saved));
    EXPECT_FALSE(has_file(1, next_id));
    EXPECT_EQ(scalar("SELECT count(*) FROM messages"), 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM msg_fts"), 1);
    EXPECT_TRUE(ops().empty());
    EXPECT_TRUE(mail_changed_events().empty());
  }
  // Once nothing is in the way, the same discard goes through.
  EXPECT_EQ(host().call("discard_draft", nlohmann::json{{"id", saved}}.dump()), (Answer{true, "null"}));
  EXPECT_FALSE(has_file(1, saved));
}

TEST_F(Compose, SendingFilesTheCopy) {
  SmtpServer smtp({.mode = SmtpMode::Plain, .users = {{"work@example.org", "pw"}}});
  run_sql("UPDATE accounts SET smtp_host = '127.0.0.1', smtp_security = 'none', smtp_port = " +
          std::to_string(smtp.port()) + " WHERE id = 1");
  account_credential(1).write("pw");
  const std::int64_t original = add_raw(1, inbox, kFromOther, false, 3);
  const std::int64_t saved = add_raw(1, drafts, kSavedDraft, true, 4);
  nlohmann::json d = draft_json("Re: plans");
  d["bcc"] = "hidden@example.org";
  d["reply_to_id"] = original;
  d["draft_id"] = saved;
  EXPECT_EQ(host().call("send_message", nlohmann::json{{"draft", d}}.dump()), (Answer{true, "null"}));
  account_credential(1).remove();

  ASSERT_EQ(smtp.messages().size(), 1u) << smtp.log();
  EXPECT_EQ(smtp.messages()[0].auth_user, "work@example.org");
  EXPECT_THAT(smtp.messages()[0].rcpt_tos, ElementsAre("carol@example.org", "hidden@example.org"));
  EXPECT_EQ(smtp.messages()[0].data.find("hidden@"), std::string::npos);
  EXPECT_EQ(scalar("SELECT count(*) FROM messages WHERE folder_id = " + std::to_string(sent)), 1);
  EXPECT_FALSE(exists(saved));
  EXPECT_EQ(scalar("SELECT answered FROM messages WHERE id = " + std::to_string(original)), 1);
  const std::vector<std::string> queued = ops();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_THAT(queued[0], HasSubstr("\"kind\":\"Append\",\"folder\":\"Sent\""));
  EXPECT_THAT(queued[1], HasSubstr("\"kind\":\"Delete\",\"folder\":\"Drafts\""));
  EXPECT_THAT(queued[2], HasSubstr("\"kind\":\"Flags\",\"folder\":\"INBOX\""));
  EXPECT_THAT(mail_changed_events(), ElementsAre(R"({"account_id":null,"accounts":[1]})"));
}

// The plain-text part that the server receives keeps the quoted message's lines, each marked.
TEST_F(Compose, SentReplyQuotesPlainTextLineByLine) {
  SmtpServer smtp({.mode = SmtpMode::Plain, .users = {{"work@example.org", "pw"}}});
  run_sql("UPDATE accounts SET smtp_host = '127.0.0.1', smtp_security = 'none', smtp_port = " +
          std::to_string(smtp.port()) + " WHERE id = 1");
  account_credential(1).write("pw");
  const std::int64_t original =
      add_raw(1, inbox,
              "From: Zoe <zoe@example.com>\r\nTo: work@example.org\r\nSubject: minutes\r\n\r\n"
              "Hi all,\r\nthe minutes are attached.\r\n\r\n> quoted line from earlier\r\n");
  const Answer prepared = prepare({{"mode", "reply"}, {"id", original}});
  ASSERT_TRUE(prepared.ok) << prepared.json;
  nlohmann::json d = nlohmann::json::parse(prepared.json);
  d["html"] = "<div>Thanks, will do.</div>" + d["html"].get<std::string>();
  EXPECT_EQ(host().call("send_message", nlohmann::json{{"draft", d}}.dump()), (Answer{true, "null"}));
  account_credential(1).remove();

  ASSERT_EQ(smtp.messages().size(), 1u) << smtp.log();
  const auto received = parse_message(smtp.messages()[0].data);
  ASSERT_TRUE(received && !received->text_body.empty());
  const MimePart& plain = received->parts[received->text_body[0]];
  ASSERT_EQ(plain.kind, BodyKind::Text);
  std::string text = plain.text;
  std::erase(text, '\r');
  EXPECT_THAT(text, StartsWith("Thanks, will do.\n\nOn "));
  EXPECT_THAT(text, HasSubstr(" Zoe <zoe@example.com> wrote:\n\n> Hi all,\n> the minutes are attached.\n>\n"
                              "> > quoted line from earlier"));
}

TEST_F(Compose, SendingRefusals) {
  SmtpServer smtp(
      {.mode = SmtpMode::Plain, .users = {{"work@example.org", "pw"}}, .refuse_recipients = {"nobody@example.org"}});
  run_sql("UPDATE accounts SET smtp_host = '127.0.0.1', smtp_security = 'none', smtp_port = " +
          std::to_string(smtp.port()) + " WHERE id = 1");
  nlohmann::json no_account = draft_json();
  no_account["account_id"] = 77;
  nlohmann::json no_recipient = draft_json();
  no_recipient["to"] = "";
  nlohmann::json refused = draft_json();
  refused["to"] = "nobody@example.org";
  struct Case {
    const char* name;
    nlohmann::json draft;
    bool password;
    std::string error;
  } cases[] = {
      {"no such account", no_account, true, std::string(mail_texts::kChooseAccount)},
      {"no saved password", draft_json(), false, "no saved password for this account"},
      {"no recipient", no_recipient, true, std::string(mail_texts::kNoRecipient)},
      {"server refuses", refused, true,
       mail_texts::server_refused("permanent error (550): 5.1.1 <nobody@example.org>: Recipient address rejected")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.password) account_credential(1).write("pw");
    Answer a = host().call("send_message", nlohmann::json{{"draft", c.draft}}.dump());
    account_credential(1).remove();
    EXPECT_FALSE(a.ok);
    EXPECT_THAT(nlohmann::json::parse(a.json).get<std::string>(), testing::StartsWith(c.error));
  }
  EXPECT_TRUE(smtp.messages().empty());
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), 0);
  EXPECT_TRUE(mail_changed_events().empty());
}

TEST(DraftUploads, OnlyTheSessionsOwnFiles) {
  TempDir dir;
  write_file_atomic(dir / "mine.txt", "m");
  write_file_atomic(dir / "other.txt", "o");
  fs::create_directories(dir / "sub");
  const std::set<fs::path> uploads = {fs::canonical(dir / "mine.txt")};
  const AttachIn mine{(dir / "sub" / ".." / "mine.txt").string(), "mine.txt", 1};
  const AttachIn other{(dir / "other.txt").string(), "other.txt", 1};
  const AttachIn gone{(dir / "gone.txt").string(), "gone.txt", 1};
  struct Case {
    const char* name;
    std::vector<AttachIn> attachments;
    std::string error;
  } cases[] = {
      {"nothing attached", {}, "<no error>"},
      {"its own upload, spelled otherwise", {mine}, "<no error>"},
      {"a file it did not upload", {mine, other}, mail_texts::cannot_attach("other.txt")},
      {"a file that is gone", {gone, other}, mail_texts::cannot_attach("gone.txt")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of([&] { check_draft_uploads(c.attachments, uploads); }), c.error) << c.name;
  EXPECT_EQ(canonical_paths({gone, mine, other}),
            (std::vector<fs::path>{fs::canonical(dir / "mine.txt"), fs::canonical(dir / "other.txt")}));
}

// A forward prepared for a session and saved unchanged passes the session's upload check once the
// staged paths are added to its uploads, as the remote route does.
TEST_F(Compose, PreparedForwardPassesTheUploadCheck) {
  const std::int64_t attached = add_raw(2, inbox2, kWithAttachment);
  PreparedDraft p = compose_prepare_in_scope(state().mail(), Scope::only({2}), "forward", attached, {}, {});
  ASSERT_EQ(p.attachments.size(), 1u);
  std::set<fs::path> uploads;
  EXPECT_EQ(error_of([&] { check_draft_uploads(p.attachments, uploads); }), mail_texts::cannot_attach("agenda.txt"));
  for (auto& path : canonical_paths(p.attachments)) uploads.insert(path);
  EXPECT_EQ(error_of([&] { check_draft_uploads(p.attachments, uploads); }), "<no error>");
}

}  // namespace
}  // namespace qs::test
