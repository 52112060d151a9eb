// Building outgoing messages: headers and their order, the multipart layout, inline pictures taken
// from data addresses, remote pictures restored, attachments (staged sealed files opened), and
// header values that must never add a header of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "content/file_safety.hpp"
#include "mail/outgoing.hpp"
#include "mail/outgoing_fixture.hpp"
#include "mail/texts.hpp"
#include "store/file_key_cache.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

class BuildTest : public test::OutgoingStoreTest {
 protected:
  OutgoingMessage build(const DraftInput& d) { return build_outgoing_message(dir(), account(), d); }
  ParsedMessage parsed(const std::string& raw) {
    auto p = parse_message(raw);
    EXPECT_TRUE(p.has_value());
    return p.value_or(ParsedMessage{});
  }
};

std::string lf(std::string s) {
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
  return s;
}

const char kPng[] = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==";

TEST_F(BuildTest, HeadersInTheirOrderAndBccOnlyInTheFiledCopy) {
  DraftInput d = draft("Carol <carol@example.org>, dave@example.org");
  d.cc = "erin@example.org";
  d.bcc = "Frank <frank@example.org>; carol@example.org";
  d.in_reply_to = " <orig@example.org> ";
  d.references = "a@x.org   <b@x.org>";
  OutgoingMessage m = build(d);

  EXPECT_THAT(test::header_names(m.stored),
              ElementsAre("From", "Subject", "Message-ID", "Date", "X-Mailer", "To", "Cc", "Bcc", "In-Reply-To",
                          "References", "MIME-Version", "Content-Type"));
  ASSERT_TRUE(m.transmit);
  EXPECT_THAT(test::header_names(*m.transmit),
              ElementsAre("From", "Subject", "Message-ID", "Date", "X-Mailer", "To", "Cc", "In-Reply-To", "References",
                          "MIME-Version", "Content-Type"));
  ParsedMessage stored = parsed(m.stored), sent = parsed(*m.transmit);
  EXPECT_EQ(stored.message_id, sent.message_id);
  EXPECT_EQ(stored.header("Date"), sent.header("Date"));
  EXPECT_THAT(*stored.message_id, MatchesRegex("[0-9a-f]{32}@example\\.org"));
  EXPECT_EQ(stored.from, (std::vector<Mailbox>{{"Bob Example", "bob@example.org"}}));
  EXPECT_EQ(stored.bcc, (std::vector<Mailbox>{{"Frank", "frank@example.org"}, {"", "carol@example.org"}}));
  EXPECT_EQ(*stored.header("X-Mailer"), "Quillstork");
  EXPECT_EQ(*stored.header("In-Reply-To"), "<orig@example.org>");
  EXPECT_EQ(*stored.header("References"), "<a@x.org> <b@x.org>");
  EXPECT_THAT(*stored.header("Date"), MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                                   "[0-9]{2}:[0-9]{2}:[0-9]{2} \\+0000"));
  EXPECT_EQ(m.sender, "bob@example.org");
  EXPECT_THAT(m.recipients, ElementsAre("carol@example.org", "dave@example.org", "erin@example.org",
                                        "frank@example.org", "carol@example.org"));
}

TEST_F(BuildTest, OptionalHeadersLeftOut) {
  sql_execute(db_, "UPDATE accounts SET display_name = ' \t', email = 'bob-at-home'", {});
  DraftInput d = draft("");
  d.in_reply_to = "  ";
  d.references = "";
  d.subject = "   ";
  OutgoingMessage m = build(d);
  EXPECT_FALSE(m.transmit);
  EXPECT_THAT(test::header_names(m.stored),
              ElementsAre("From", "Subject", "Message-ID", "Date", "X-Mailer", "MIME-Version", "Content-Type"));
  std::string head = test::header_section(m.stored);
  EXPECT_THAT(head, HasSubstr("From: bob-at-home\r\n"));
  EXPECT_THAT(head, HasSubstr("Subject:    \r\n"));
  EXPECT_THAT(head, MatchesRegex("(.|\r|\n)*Message-ID: <[0-9a-f]{32}@quillstork\\.localhost>\r\n(.|\r|\n)*"));
  EXPECT_TRUE(m.recipients.empty());
}

TEST_F(BuildTest, AlternativeAloneOrFirstInsideMixed) {
  DraftInput plain = draft();
  plain.html = "<p>One</p><p>Two &amp; three</p>";
  ParsedMessage a = parsed(build(plain).stored);
  EXPECT_THAT(*a.header("Content-Type"), HasSubstr("multipart/alternative"));
  ASSERT_EQ(a.parts.size(), 2u);
  EXPECT_EQ(a.parts[0].mime, "text/plain");
  EXPECT_EQ(a.parts[0].charset, "utf-8");
  EXPECT_EQ(lf(a.parts[0].text), html_to_text(plain.html));
  EXPECT_EQ(a.parts[1].mime, "text/html");
  EXPECT_EQ(a.parts[1].text, "<html><body>" + plain.html + "</body></html>");

  fs::path file = dir() / "notes.txt";
  write_file_plain(file, "attached text\n");
  DraftInput mixed = draft();
  mixed.html = std::string("<img src=\"data:image/png;base64,") + kPng + "\">";
  mixed.attachments = {AttachIn{file.string(), "notes.txt", 0}};
  OutgoingMessage built = build(mixed);
  ParsedMessage b = parsed(built.stored);
  EXPECT_THAT(*b.header("Content-Type"), HasSubstr("multipart/mixed"));
  ASSERT_EQ(b.parts.size(), 4u);
  EXPECT_EQ(b.parts[0].mime, "text/plain");
  EXPECT_EQ(b.parts[1].mime, "text/html");
  EXPECT_EQ(b.parts[2].mime, "image/png");
  EXPECT_EQ(b.parts[2].disposition, "inline");
  ASSERT_TRUE(b.parts[2].content_id);
  EXPECT_THAT(*b.parts[2].content_id, MatchesRegex("img1\\.[0-9a-f]{12}@quillstork"));
  EXPECT_EQ(b.parts[2].content, *base64_decode(kPng));
  EXPECT_EQ(b.parts[1].text, "<html><body><img src=\"cid:" + *b.parts[2].content_id + "\"></body></html>");
  EXPECT_EQ(b.parts[3].mime, "text/plain");
  EXPECT_EQ(b.parts[3].disposition, "attachment");
  EXPECT_EQ(b.parts[3].file_name, "notes.txt");
  EXPECT_EQ(b.parts[3].content, "attached text\n");
  EXPECT_THAT(built.stored, Not(HasSubstr("multipart/related")));
}

TEST_F(BuildTest, InlinePictures) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string png(kPng);
  const std::string cid1 = "src=\"cid:img1.0123456789ab@quillstork\"";
  const std::string cid2 = "src=\"cid:img2.0123456789ab@quillstork\"";
  struct Case {
    const char* name;
    std::string html;
    std::string want_html;
    size_t pictures;
  } cases[] = {
      {"one picture", "<img src=\"data:image/png;base64," + png + "\" alt=x>", "<img " + cid1 + " alt=x>", 1},
      {"undecodable first keeps its number free",
       "<img src=\"data:image/png;base64,AAA\"><img src=\"data:image/gif;base64," + png + "\">",
       "<img src=\"data:image/png;base64,AAA\"><img " + cid1 + ">", 1},
      {"the same picture twice",
       "<img src=\"data:image/png;base64," + png + "\"><img src=\"data:image/png;base64," + png + "\">",
       "<img " + cid1 + "><img " + cid2 + ">", 2},
      {"white space inside the data", "<img src=\"data:image/png;base64,iVBO Rw0K\nGgo=\">", "<img " + cid1 + ">", 1},
      {"single quotes do not match", "<img src='data:image/png;base64," + png + "'>",
       "<img src='data:image/png;base64," + png + "'>", 0},
      {"not a picture type", "<a src=\"data:text/html;base64,PGI+\">", "<a src=\"data:text/html;base64,PGI+\">", 0},
      {"letter case matters", "<img SRC=\"data:image/png;base64," + png + "\">",
       "<img SRC=\"data:image/png;base64," + png + "\">", 0},
      {"unterminated", "<img src=\"data:image/png;base64," + png, "<img src=\"data:image/png;base64," + png, 0},
      {"non-zero leftover bits", "<img src=\"data:image/png;base64,AB==\">", "<img src=\"data:image/png;base64,AB==\">",
       0},
  };
  for (const auto& c : cases) {
    InlinePictures got = take_inline_pictures(c.html, id);
    EXPECT_EQ(got.html, c.want_html) << c.name;
    EXPECT_EQ(got.images.size(), c.pictures) << c.name;
  }
  InlinePictures two = take_inline_pictures("<img src=\"data:image/svg+xml;base64,PHN2Zy8+\">", id);
  ASSERT_EQ(two.images.size(), 1u);
  EXPECT_EQ(two.images[0].mime, "image/svg+xml");
  EXPECT_EQ(two.images[0].cid, "img1.0123456789ab@quillstork");
  EXPECT_EQ(two.images[0].data, "<svg/>");
}

TEST(RemotePictures, PrefixRemovedAfterEqualsAndQuote) {
  struct Case {
    const char* html;
    const char* want;
  } cases[] = {
      {"<img src=\"qs-remote:https://x.org/a.png\">", "<img src=\"https://x.org/a.png\">"},
      {"<p title=\"qs-remote:x\">=\"qs-remote:y</p>", "<p title=\"x\">=\"y</p>"},
      {"<img src=qs-remote:x>", "<img src=qs-remote:x>"},
      {"<img src='qs-remote:x'>", "<img src='qs-remote:x'>"},
      {"=\"qs-remote:qs-remote:z\"", "=\"qs-remote:z\""},
  };
  for (const auto& c : cases) EXPECT_EQ(restore_remote_pictures(c.html), c.want) << c.html;
}

TEST(MessageIds, Bracketed) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {{"a@b", "<a@b>"}, {"<a@b>", "<a@b>"}, {" <<a@b>> ", "<a@b>"}, {"a\r\n@b", "<a@b>"},
               {"", "<>"},       {"<>", "<>"},       {"\t a b \n", "<a b>"}, {"><a@b><", "<a@b>"}};
  for (const auto& c : cases) EXPECT_EQ(bracketed_message_id(c.in), c.want) << c.in;
}

// Values that would end a header line early must come back as they were, without adding a header.
TEST_F(BuildTest, HeaderValuesNeverAddHeaders) {
  fs::path file = dir() / "a.txt";
  write_file_plain(file, "x");
  struct Case {
    const char* name;
    std::function<void(DraftInput&)> edit;
  } cases[] = {
      {"subject", [](DraftInput& d) { d.subject = "Hi\r\nBcc: spy@evil.example"; }},
      {"subject with a lone line feed", [](DraftInput& d) { d.subject = "Hi\nBcc: spy@evil.example"; }},
      {"name in To", [](DraftInput& d) { d.to = "\"Carol\r\nBcc: spy@evil.example\" <carol@example.org>"; }},
      {"attachment name",
       [&](DraftInput& d) {
         d.attachments = {AttachIn{file.string(), "a.txt\"\r\nBcc: spy@evil.example", 0}};
       }},
      {"In-Reply-To", [](DraftInput& d) { d.in_reply_to = "x@y\r\nBcc: spy@evil.example"; }},
      {"References", [](DraftInput& d) { d.references = "x@y\r\nBcc: spy@evil.example"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DraftInput d = draft();
    c.edit(d);
    OutgoingMessage m = build(d);
    EXPECT_FALSE(m.transmit);
    EXPECT_THAT(m.stored, Not(HasSubstr("\nBcc:")));
    ParsedMessage p = parsed(m.stored);
    EXPECT_FALSE(p.header("Bcc"));
    EXPECT_TRUE(p.bcc.empty());
    for (const auto& part : p.parts) EXPECT_FALSE(part.file_name.find("\r\nBcc") == 0);
  }
  DraftInput d = draft();
  d.subject = "Hi\r\nBcc: spy@evil.example";
  EXPECT_EQ(parsed(build(d).stored).subject, "Hi\r\nBcc: spy@evil.example");

  sql_execute(db_, "UPDATE accounts SET display_name = ?1", {std::string_view("Bob\r\nBcc: spy@evil.example")});
  OutgoingMessage m = build(draft());
  EXPECT_THAT(m.stored, Not(HasSubstr("\nBcc:")));
  EXPECT_EQ(parsed(m.stored).from, (std::vector<Mailbox>{{"Bob\r\nBcc: spy@evil.example", "bob@example.org"}}));
}

// What the writer encodes reads back unchanged.
TEST_F(BuildTest, EncodedValuesReadBack) {
  struct Case {
    const char* name;
    std::string subject;
    std::string display_name;
    std::string file_name;
  } cases[] = {
      {"plain ASCII", "Lunch on Friday?", "Bob Example", "report.pdf"},
      {"non-ASCII",
       "Gr\xc3\xbc\xc3\x9f"
       "e aus K\xc3\xb6ln \xf0\x9f\x98\x80",
       "J\xc3\xb6rg M\xc3\xbcller", "na\xc3\xafve r\xc3\xa9sum\xc3\xa9.pdf"},
      {"specials", "=?utf-8?q?not_an_encoded_word?=", "Lee, \"Bob\" \\ Jr.", "quote\"back\\slash.txt"},
      {"long", std::string(40, 'w') + " " + std::string(300, 'x') + " tail", std::string(250, 'n'),
       std::string(130, 'f') + "\xc3\xa9.txt"},
      {"one very long word", std::string(1500, 'y'), "Bob", std::string(300, 'g') + ".bin"},
  };
  fs::path file = dir() / "payload.bin";
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  write_file_plain(file, bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql_execute(db_, "UPDATE accounts SET display_name = ?1", {std::string_view(c.display_name)});
    DraftInput d = draft("\"" + c.display_name + "x\" <carol@example.org>");
    d.subject = c.subject;
    d.html = "<p>" + c.subject + "</p><pre>line one\n.line two</pre>";
    d.attachments = {AttachIn{file.string(), c.file_name, 0}};
    OutgoingMessage m = build(d);
    for (size_t start = 0; start < m.stored.size();) {
      size_t end = m.stored.find("\r\n", start);
      ASSERT_NE(end, std::string::npos);
      EXPECT_LE(end - start, 998u);
      start = end + 2;
    }
    ParsedMessage p = parsed(m.stored);
    EXPECT_EQ(p.subject, c.subject);
    ASSERT_EQ(p.from.size(), 1u);
    EXPECT_EQ(p.from[0].name, c.display_name);
    ASSERT_EQ(p.attachments.size(), 1u);
    EXPECT_EQ(p.attachment(0).file_name, c.file_name);
    EXPECT_EQ(p.attachment(0).content, bytes);
    EXPECT_EQ(p.attachment(0).mime, std::string(guess_mime_type(c.file_name)));
  }
}

class AttachmentTest : public BuildTest {
 protected:
  fs::path staging() { return dir() / "staging"; }
  std::string attach(const fs::path& path, const std::string& name = "file.dat") {
    DraftInput d = draft();
    d.attachments = {AttachIn{path.string(), name, 0}};
    ParsedMessage p = parsed(build(d).stored);
    return p.attachments.empty() ? "<none>" : p.attachment(0).content;
  }
};

TEST_F(AttachmentTest, StagedSealedFilesAreOpened) {
  const std::string secret = "the attachment's own bytes, long enough";
  create_private_dirs(staging() / "open");
  write_sealed_file(dir(), staging() / "abc" / "report.pdf", secret);
  write_sealed_file(dir(), staging() / "open" / "copy.pdf", secret);
  write_sealed_file(dir(), dir() / "elsewhere.pdf", secret);
  std::string sealed_open = read_file(staging() / "open" / "copy.pdf");
  std::string sealed_elsewhere = read_file(dir() / "elsewhere.pdf");
  write_file_plain(staging() / "short.bin", "QSX1 too short");
  write_file_plain(staging() / "plain.txt", "just text");

  EXPECT_EQ(attach(staging() / "abc" / "report.pdf"), secret);
  EXPECT_EQ(attach(staging() / "abc" / ".." / "abc" / "report.pdf"), secret);
  EXPECT_EQ(attach(staging() / "open" / "copy.pdf"), sealed_open);
  EXPECT_EQ(attach(dir() / "elsewhere.pdf"), sealed_elsewhere);
  EXPECT_EQ(attach(staging() / "short.bin"), "QSX1 too short");
  EXPECT_EQ(attach(staging() / "plain.txt"), "just text");
}

TEST_F(AttachmentTest, UnreadableAttachments) {
  std::string damaged = [&] {
    write_sealed_file(dir(), staging() / "damaged.pdf", "some bytes that were sealed");
    std::string b = read_file(staging() / "damaged.pdf");
    b[b.size() - 1] ^= 1;
    write_file_plain(staging() / "damaged.pdf", b);
    return b;
  }();
  create_private_dirs(staging() / "a-folder");
  struct Case {
    const char* name;
    fs::path path;
  } cases[] = {{"missing file", dir() / "gone.pdf"},
               {"damaged sealed file", staging() / "damaged.pdf"},
               {"a folder", staging() / "a-folder"}};
  for (const auto& c : cases) {
    EXPECT_EQ(test::error_of([&] { attach(c.path, "Quarterly.pdf"); }),
              mail_texts::cannot_read_attachment("Quarterly.pdf"))
        << c.name;
  }
}

}  // namespace
}  // namespace qs
