// Reading one message through get_message, and its attachments through load_attachment, against
// stored, sealed message files.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "content/no_reader.hpp"
#include "content/texts.hpp"

#include "mail/detail.hpp"
#include "mail/texts.hpp"
#include "mail_fixture.hpp"
#include "store/message_files.hpp"
#include "store/message_store_fixture.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"

namespace qs::test {
namespace {

using nlohmann::ordered_json;

// An HTML body that shows its picture by "cid:", the picture itself, then a PDF.
const char kWithPicture[] =
    "From: Team: Ann <ann@example.org>, bob@example.org;\r\n"
    "To: Cy <cy@example.org>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n"
    "--mix\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
    "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>Look <img src=\"cid:pic1\"></p>\r\n"
    "--rel\r\nContent-Type: image/png; name=\"pic.png\"\r\nContent-ID: <pic1>\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\naGVsbG8=\r\n"
    "--rel--\r\n"
    "--mix\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"doc.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQ=\r\n"
    "--mix--\r\n";

class Detail : public MailHostTest {
 protected:
  void SetUp() override {
    MailHostTest::SetUp();
    add_account(1, "work");
    add_account(2, "home");
    inbox_ = add_folder(1, "INBOX", "inbox");
    plain_ = add_message(1, inbox_,
                         {.from = "Ann <ann@example.org>",
                          .to = "bob@example.org",
                          .cc = "",
                          .subject = "  Hi there ",
                          .body = "Hello <b>Bob</b>",
                          .date = 1234,
                          .seen = false,
                          .flagged = true});
    picture_ = add_message(1, inbox_, {.date = 2000, .raw = kWithPicture});
  }
  std::int64_t inbox_ = 0, plain_ = 0, picture_ = 0;
};

TEST_F(Detail, AnswerLayoutAndReadingLeavesSeenAlone) {
  Answer a = host().call("get_message", R"({"id":)" + std::to_string(plain_) + "}");
  ASSERT_TRUE(a.ok) << a.json;
  const ordered_json j = ordered_json::parse(a.json);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "account_id", "folder_id", "folder_role", "subject", "from", "to", "cc",
                                      "date", "html", "has_remote", "attachments", "seen", "flagged", "draft"}));
  EXPECT_EQ(j["id"], plain_);
  EXPECT_EQ(j["account_id"], 1);
  EXPECT_EQ(j["folder_id"], inbox_);
  EXPECT_EQ(j["folder_role"], "inbox");
  EXPECT_EQ(j["subject"], "Hi there");
  EXPECT_EQ(j["from"].dump(), R"([{"name":"Ann","addr":"ann@example.org"}])");
  EXPECT_EQ(j["to"].dump(), R"([{"name":"","addr":"bob@example.org"}])");
  EXPECT_EQ(j["cc"].dump(), "[]");
  EXPECT_EQ(j["date"], 1234);
  EXPECT_NE(j["html"].get<std::string>().find("Hello &lt;b&gt;Bob&lt;/b&gt;"), std::string::npos) << j["html"];
  EXPECT_EQ(j["has_remote"], false);
  EXPECT_EQ(j["attachments"].dump(), "[]");
  EXPECT_EQ(j["seen"], false);
  EXPECT_EQ(j["flagged"], true);
  EXPECT_EQ(j["draft"], false);
  EXPECT_EQ(scalar("SELECT seen FROM messages WHERE id = " + std::to_string(plain_)), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM ops"), 0);
}

TEST_F(Detail, PicturesShownInlineKeepTheirNumbers) {
  Answer a = host().call("get_message", R"({"id":)" + std::to_string(picture_) + "}");
  ASSERT_TRUE(a.ok) << a.json;
  const ordered_json j = ordered_json::parse(a.json);
  EXPECT_EQ(j["subject"], "");
  // The group's mailboxes, in order.
  EXPECT_EQ(j["from"].dump(), R"([{"name":"Ann","addr":"ann@example.org"},{"name":"","addr":"bob@example.org"}])");
  EXPECT_EQ(j["attachments"].dump(), R"([{"index":1,"name":"doc.pdf","mime":"application/pdf","size":8}])");

  LoadedAttachment pic = load_attachment(state().main_db, host().data_dir(), Scope::all_accounts(), picture_, 0);
  EXPECT_EQ(pic.name, "pic.png");
  EXPECT_EQ(pic.content, "hello");
  LoadedAttachment pdf = load_attachment(state().main_db, host().data_dir(), Scope::only({1}), picture_, 1);
  EXPECT_EQ(pdf.name, "doc.pdf");
  EXPECT_EQ(pdf.content, "%PDF-1.4");
  EXPECT_EQ(error_of([&] { load_attachment(state().main_db, host().data_dir(), Scope::all_accounts(), picture_, 2); }),
            mail_texts::kAttachmentNotFound);
}

TEST_F(Detail, WithoutAReaderTheViewSaysWhyItCannotShowTheMessageNow) {
  const std::string cause = "Quillstork's reader could not be started: No such file or directory";
  std::optional<NoReader> none(std::in_place);
  Answer a = host().call("get_message", R"({"id":)" + std::to_string(plain_) + "}");
  ASSERT_TRUE(a.ok) << a.json;
  ordered_json j = ordered_json::parse(a.json);
  EXPECT_EQ(j["subject"], "Hi there");
  EXPECT_EQ(j["from"].dump(), R"([{"name":"Ann","addr":"ann@example.org"}])");
  EXPECT_EQ(j["html"], "<p>" + std::string(content_texts::kCannotShowNow) + " " + cause + "</p>");
  EXPECT_EQ(j["attachments"].dump(), "[]");
  EXPECT_EQ(error_of([&] { load_attachment(state().main_db, host().data_dir(), Scope::all_accounts(), picture_, 1); }),
            cause);

  // Nothing of it was kept: with a reader back the message shows as before.
  none.reset();
  a = host().call("get_message", R"({"id":)" + std::to_string(plain_) + "}");
  ASSERT_TRUE(a.ok) << a.json;
  j = ordered_json::parse(a.json);
  EXPECT_NE(j["html"].get<std::string>().find("Bob"), std::string::npos) << j["html"];
  EXPECT_EQ(j["html"].get<std::string>().find(content_texts::kCannotShowNow), std::string::npos);
}

TEST_F(Detail, Refusals) {
  const std::int64_t unreadable = add_message(1, inbox_, {.raw = std::string("\0\x01\x02 not mail", 12)});
  const Scope home_only = Scope::only({2});
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  };
  auto get = [&](const Scope& scope, std::int64_t id) {
    return [&, scope, id] { get_message_in_scope(state().main_db, host().data_dir(), scope, id); };
  };
  auto attachment = [&](const Scope& scope, std::int64_t id) {
    return [&, scope, id] { load_attachment(state().main_db, host().data_dir(), scope, id, 0); };
  };
  const Case cases[] = {
      {"another account's message", get(home_only, plain_), std::string(store_texts::kNotAvailable)},
      {"another account's attachment", attachment(home_only, picture_), std::string(store_texts::kNotAvailable)},
      {"no such message", get(Scope::all_accounts(), 999999), std::string(mail_texts::kMessageGone)},
      {"no such message, session", get(home_only, 999999), std::string(mail_texts::kMessageGone)},
      {"no such message's attachment", attachment(Scope::all_accounts(), 999999),
       std::string(mail_texts::kMessageGone)},
      {"bytes that are not mail", get(Scope::all_accounts(), unreadable), std::string(mail_texts::kMessageUnreadable)},
      {"attachment of such bytes", attachment(Scope::all_accounts(), unreadable),
       std::string(mail_texts::kMessageUnreadable)},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.call), c.expected) << c.name;

  std::filesystem::remove(sealed_message_path(host().data_dir(), 1, plain_));
  EXPECT_EQ(host().call("get_message", R"({"id":)" + std::to_string(plain_) + "}"),
            (Answer{false, "\"" + std::string(store_texts::kMessageMissing) + "\""}));
}

}  // namespace
}  // namespace qs::test
