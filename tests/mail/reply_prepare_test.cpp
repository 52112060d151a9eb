// Staged attachments and drafts prepared from stored messages, on a real encrypted store with its
// key set in the test keyring.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "content/file_safety.hpp"
#include "content/render.hpp"
#include "content/texts.hpp"
#include "mail/outgoing.hpp"
#include "mail/reply_prepare.hpp"
#include "store/file_key_cache.hpp"
#include "store/message_files.hpp"
#include "store/message_store_fixture.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  std::ifstream f(std::string(QS_SOURCE_DIR) + "/tests/content/fixtures/" + name, std::ios::binary);
  EXPECT_TRUE(f.good()) << name;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class ReplyStoreTest : public test::MessageStoreTest {
 protected:
  void SetUp() override {
    MessageStoreTest::SetUp();
    if (const char* old = ::getenv("TZ")) saved_tz_ = old;
    ::setenv("TZ", "UTC0", 1);
    sql_execute(db_,
                "INSERT INTO accounts(name, email, username, imap_host, imap_port, imap_security, smtp_host, "
                "smtp_port, smtp_security) VALUES('Work', 'Bob@Example.org', 'bob', 'imap.example.org', 993, 'tls', "
                "'127.0.0.1', 25, 'none')",
                {});
    account_ = db_.last_insert_rowid();
    inbox_ = add_folder(account_, "INBOX", "inbox");
    drafts_ = add_folder(account_, "Drafts", "drafts");
  }
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
    MessageStoreTest::TearDown();
  }

  std::int64_t store(std::int64_t folder, const std::string& raw, bool draft = false) {
    Txn txn(db_);
    MessageInput in;
    in.raw = raw;
    in.account_id = account_;
    in.folder_id = folder;
    in.arrival = 1700000000;
    in.draft = draft;
    const std::int64_t id = store_message(txn, dir(), in);
    txn.commit();
    return id;
  }

  PreparedDraft prepare(std::string_view mode, std::int64_t id, std::optional<std::string> to = std::nullopt) {
    return prepare_stored_message(db_, dir(), compose_mode_from_text(mode), id, std::move(to));
  }

  // Checks one staged file: sealed, private, and opening to `content`; answers its folder.
  fs::path expect_staged(const AttachIn& a, const std::string& name, const std::string& file_name,
                         const std::string& content, size_t position) {
    const fs::path path(a.path);
    EXPECT_EQ(a.name, name);
    EXPECT_EQ(a.size, content.size()) << name;
    EXPECT_EQ(path.filename(), file_name);
    EXPECT_EQ(path.parent_path().filename(), std::to_string(position));
    const fs::path uuid_folder = path.parent_path().parent_path();
    EXPECT_TRUE(std::regex_match(uuid_folder.filename().string(), std::regex("[0-9a-f]{12}4[0-9a-f]{19}")))
        << uuid_folder;
    EXPECT_EQ(uuid_folder.parent_path(), dir() / "staging");
    const std::string sealed = read_file(path);
    EXPECT_EQ(sealed.substr(0, 4), "QSX1") << name;
    EXPECT_EQ(sealed.size(), content.size() + kSealedOverhead) << name;
    EXPECT_EQ(as_text(read_sealed_file(dir(), path)), content) << name;
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;  // never an exec bit
    return uuid_folder;
  }

  std::int64_t account_ = 0, inbox_ = 0, drafts_ = 0;
  std::optional<std::string> saved_tz_;
};

TEST_F(ReplyStoreTest, StagingSealsEachAttachmentInItsOwnNumberedFolder) {
  const std::string binary("\x00\x01\x02\xff\xfeQSX", 8);
  const std::vector<AttachmentPart> parts = {
      {"notes.txt", "text/plain", "first"},          {"notes.txt", "application/octet-stream", binary},
      {"CON", "application/octet-stream", "device"}, {"../../escape.sh", "application/x-sh", "#!/bin/sh\n"},
      {"", "application/octet-stream", ""},
  };
  const std::vector<AttachIn> staged = stage_message_attachments(dir(), parts);
  ASSERT_EQ(staged.size(), parts.size());
  const fs::path folder = expect_staged(staged[0], "notes.txt", "notes.txt", "first", 0);
  EXPECT_EQ(expect_staged(staged[1], "notes.txt", "notes.txt", binary, 1), folder);
  EXPECT_EQ(expect_staged(staged[2], "CON", "_CON", "device", 2), folder);
  const fs::path escaped =
      expect_staged(staged[3], "../../escape.sh", sanitize_file_name("../../escape.sh"), "#!/bin/sh\n", 3);
  EXPECT_EQ(escaped, folder);
  EXPECT_EQ(fs::path(staged[4].path).parent_path(), folder / "4");
  EXPECT_EQ(staged[4].size, 0u);

  // A second preparation never shares the folder.
  const std::vector<AttachIn> again = stage_message_attachments(dir(), {parts[0]});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(expect_staged(again[0], "notes.txt", "notes.txt", "first", 0), folder);
  EXPECT_EQ(test::count_files(dir() / "staging", ".tmp"), 0u);
}

TEST_F(ReplyStoreTest, StagingNothingCreatesNothing) {
  EXPECT_TRUE(stage_message_attachments(dir(), {}).empty());
  EXPECT_FALSE(fs::exists(dir() / "staging"));
}

TEST_F(ReplyStoreTest, StagingFailureIsReported) {
  write_file_plain(dir() / "staging", "not a folder");
  EXPECT_THROW(stage_message_attachments(dir(), {{"a.txt", "text/plain", "x"}}), AppError);
}

TEST_F(ReplyStoreTest, ReopenedDraftGivesBackItsFields) {
  const std::string raw = fixture("reply_draft.eml");
  const std::int64_t id = store(drafts_, raw, true);
  const PreparedDraft d = prepare("draft", id, "ignored@example.org");

  EXPECT_EQ(d.account_id, account_);
  EXPECT_EQ(d.to, "Carol <carol@example.org>, \"Smith, Dan\" <dan@example.org>");
  EXPECT_EQ(d.cc, "eve@example.org");
  EXPECT_EQ(d.bcc, "Frank <frank@example.org>");
  EXPECT_EQ(d.subject, "Draft subject");
  EXPECT_EQ(d.html, render_body(*parse_message(raw), RenderMode::Compose).html);
  EXPECT_NE(d.html.find("Draft body"), std::string::npos);
  EXPECT_EQ(d.in_reply_to, "p1.parent@example.org");
  EXPECT_EQ(d.references, "r1.root@example.org p1.parent@example.org");
  EXPECT_EQ(d.draft_id, id);
  EXPECT_EQ(d.reply_to_id, std::nullopt);
  // The picture the body shows by cid: stays in the body; the three listed files are staged.
  ASSERT_EQ(d.attachments.size(), 3u);
  const fs::path folder = expect_staged(d.attachments[0], "notes.txt", "notes.txt", "first", 0);
  EXPECT_EQ(expect_staged(d.attachments[1], "notes.txt", "notes.txt", std::string("\x00\x01\x02\xff\xfeQSX", 8), 1),
            folder);
  EXPECT_EQ(expect_staged(d.attachments[2], "CON", "_CON", "device", 2), folder);
}

TEST_F(ReplyStoreTest, DraftSurvivesSaveAndReopen) {
  // A draft built by the outgoing builder, stored, and reopened comes back as it was written.
  const std::vector<AttachmentPart> files = {{"plan.pdf", "application/pdf", "%PDF-1.4 plan"},
                                             {"notes.txt", "text/plain", "line one\nline two"}};
  DraftInput original;
  original.account_id = account_;
  original.to = "Carol <carol@example.org>, dan@example.org";
  original.cc = "\"Smith, Eve\" <eve@example.org>";
  original.bcc = "frank@example.org";
  original.subject = "Re: Quarterly plan";
  original.html = "<p>Hello <b>team</b></p>";
  original.attachments = stage_message_attachments(dir(), files);
  original.in_reply_to = "p1@example.org";
  original.references = "r0@example.org p1@example.org";
  const Account account = *load_account(db_, account_);
  const std::int64_t id = store(drafts_, build_outgoing_message(dir(), account, original).stored, true);

  const PreparedDraft d = prepare("draft", id);
  EXPECT_EQ(d.to, original.to);
  EXPECT_EQ(d.cc, original.cc);
  EXPECT_EQ(d.bcc, original.bcc);
  EXPECT_EQ(d.subject, original.subject);
  EXPECT_NE(d.html.find("<p>Hello <b>team</b></p>"), std::string::npos) << d.html;
  EXPECT_EQ(d.in_reply_to, original.in_reply_to);
  EXPECT_EQ(d.references, original.references);
  EXPECT_EQ(d.draft_id, id);
  ASSERT_EQ(d.attachments.size(), 2u);
  for (size_t n = 0; n < files.size(); ++n) {
    EXPECT_EQ(d.attachments[n].name, files[n].name);
    EXPECT_NE(d.attachments[n].path, original.attachments[n].path);
    EXPECT_EQ(as_text(read_sealed_file(dir(), d.attachments[n].path)), files[n].content);
  }
}

TEST_F(ReplyStoreTest, ReplyAllToStoredMessage) {
  const std::int64_t id = store(inbox_, fixture("reply_quoted.eml"));
  const PreparedDraft d = prepare("reply_all", id);
  EXPECT_EQ(d.account_id, account_);
  // Reply-To stands first; the account's own address (stored in other letter case) is left out.
  EXPECT_EQ(d.to, "Team List <list@example.org>, carol@example.org");
  EXPECT_EQ(d.cc, "Dave <dave@example.org>");
  EXPECT_EQ(d.subject, "Re: Plans & <ideas>");
  const std::string head =
      "<div><br></div><div><br></div><div>On Sun, 3 Mar 2024 at 09:05, Ann \"The &lt;Boss&gt;\" &amp; Co "
      "&lt;ann@example.org&gt; wrote:</div><blockquote type=\"cite\" style=\"margin:0 0 0 0.8ex;border-left:2px "
      "solid #d8cfc4;padding-left:1.2ex\">";
  EXPECT_EQ(d.html.substr(0, head.size()), head);
  EXPECT_TRUE(d.html.ends_with("</blockquote><div><br></div>"));
  // The quoted body is the compose rendering: its remote picture disarmed.
  EXPECT_NE(d.html.find("=\"qs-remote:https://tracker.example.net/p.gif\""), std::string::npos) << d.html;
  EXPECT_EQ(d.in_reply_to, "m2.quoted@example.org");
  EXPECT_EQ(d.references, "m0.root@example.org m1.parent@example.org m2.quoted@example.org");
  EXPECT_EQ(d.reply_to_id, id);
  EXPECT_EQ(d.draft_id, std::nullopt);
  EXPECT_TRUE(d.attachments.empty());
  EXPECT_FALSE(fs::exists(dir() / "staging"));

  // Any unknown mode is a plain reply.
  const PreparedDraft plain = prepare("whatever", id);
  EXPECT_EQ(plain.to, "Team List <list@example.org>");
  EXPECT_EQ(plain.cc, "");
}

TEST_F(ReplyStoreTest, ForwardOfStoredMessage) {
  const std::int64_t id = store(inbox_, fixture("reply_quoted.eml"));
  const PreparedDraft d = prepare("forward", id, "Zed <zed@example.org>");
  EXPECT_EQ(d.account_id, account_);
  EXPECT_EQ(d.to, "Zed <zed@example.org>");
  EXPECT_EQ(d.cc, "");
  EXPECT_EQ(d.subject, "Fwd: RE: re:Plans & <ideas>");
  const std::string block =
      "<div><br></div><div><br></div><div>---------- Forwarded message ----------</div><div>"
      "From: \"Ann 'The &lt;Boss&gt;' &amp; Co\" &lt;ann@example.org&gt;<br>"
      "Date: Sun, 3 Mar 2024 at 09:05<br>"
      "Subject: RE: re:Plans &amp; &lt;ideas&gt;<br>"
      "To: Bob Example &lt;bob@example.org&gt;, carol@example.org<br>"
      "Cc: Dave &lt;dave@example.org&gt;</div><div><br></div>";
  EXPECT_EQ(d.html.substr(0, block.size()), block);
  EXPECT_NE(d.html.find("Lunch at <b>noon</b>?"), std::string::npos) << d.html;
  EXPECT_EQ(d.in_reply_to, std::nullopt);
  EXPECT_EQ(d.references, std::nullopt);
  EXPECT_EQ(d.reply_to_id, std::nullopt);
  EXPECT_EQ(d.draft_id, std::nullopt);
  ASSERT_EQ(d.attachments.size(), 1u);
  expect_staged(d.attachments[0], "agenda.txt", "agenda.txt", "first", 0);

  EXPECT_EQ(prepare("forward", id).to, "");
}

TEST_F(ReplyStoreTest, FailuresNameWhatWentWrong) {
  const std::int64_t gone_file = store(inbox_, fixture("reply_quoted.eml"));
  fs::remove(sealed_message_path(dir(), account_, gone_file));

  const std::string not_a_message = "just some words without any header\r\n";
  ASSERT_FALSE(parse_message(not_a_message).has_value());
  const std::int64_t unreadable = store(inbox_, not_a_message);

  const std::int64_t orphan = store(inbox_, fixture("reply_quoted.eml"));
  sql_execute(db_, "UPDATE messages SET account_id = 999 WHERE id = ?1", {orphan});

  struct Case {
    const char* name;
    const char* mode;
    std::int64_t id;
    std::string error;
  } cases[] = {
      {"no such message", "reply", 123456, std::string(content_texts::kMessageGone)},
      {"account gone", "forward", orphan, std::string(content_texts::kAccountNotFound)},
      {"message file gone", "draft", gone_file, "That message is missing from this computer"},
      {"not a message", "reply_all", unreadable, std::string(content_texts::kMessageUnreadable)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_of([&] { prepare(c.mode, c.id); }), c.error) << c.name;
  }
}

TEST_F(ReplyStoreTest, NewMessageIsEmpty) {
  const PreparedDraft d = empty_draft(4, std::nullopt);
  EXPECT_EQ(d.account_id, 4);
  EXPECT_EQ(d.to, "");
  EXPECT_TRUE(d.attachments.empty());
}

}  // namespace
}  // namespace qs
