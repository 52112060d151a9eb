#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "content/limits.hpp"
#include "content/message_fixtures.hpp"
#include "content/mime.hpp"
#include "content/reader/in_reader.hpp"
#include "support/alloc_count.hpp"

namespace qs {
namespace {

using test::fixture;
using test::mailboxes;

ParsedMessage parsed(std::string_view raw) {
  std::optional<ParsedMessage> m = parse_message(raw);
  EXPECT_TRUE(m.has_value()) << raw.substr(0, 200);
  return m ? std::move(*m) : ParsedMessage{};
}

// One letter per part of a body list: T text, H html, O other.
std::string kinds(const ParsedMessage& m, const std::vector<size_t>& list) {
  std::string out;
  for (size_t i : list) {
    if (!out.empty()) out += ',';
    out += m.parts[i].kind == BodyKind::Text ? 'T' : m.parts[i].kind == BodyKind::Html ? 'H' : 'O';
  }
  return out;
}

std::string attachment_list(const ParsedMessage& m) {
  std::string out;
  for (size_t n = 0; n < m.attachments.size(); ++n) {
    if (!out.empty()) out += '|';
    out += attachment_file_name(m.attachment(n), n) + ":" + part_content_type(m.attachment(n));
  }
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string body_texts(const ParsedMessage& m, const std::vector<size_t>& list) {
  std::string out;
  for (size_t i : list) {
    if (!out.empty()) out += '|';
    out += trimmed(m.parts[i].text);
  }
  return out;
}

constexpr std::int64_t kJan1st2024 = 1704067200;

TEST(ParseMessage, FixturesGiveTheirFieldsAndPartLists) {
  struct Row {
    const char* file;
    std::optional<std::string> subject;
    std::string from;  // "name<addr>" of every From mailbox
    std::optional<std::int64_t> date;
    std::optional<std::string> message_id;
    std::string html, text, attachments;
  } rows[] = {
      {"mime_simple.eml", "Café menu for Friday", "Ada Lovelace<ada@example.org>",
       kJan1st2024 + 86400 + 9 * 3600 + 1800, "m1.abc@example.org", "T", "T", ""},
      {"mime_alternative.eml", "Alternative", "<news@example.com>", kJan1st2024 + 2 * 86400 + 8 * 3600,
       "alt-1@example.com", "H", "T", ""},
      {"mime_related.eml", "Related pictures", "Shop<shop@example.com>", kJan1st2024 + 3 * 86400 + 17 * 3600,
       "rel-1@example.com", "H", "T", "attachment-1.png:image/png|invoice.pdf:application/pdf"},
      {"mime_alternative_html_only.eml", "Only html in the alternative", "Promo<promo@example.com>", std::nullopt,
       std::nullopt, "H", "H", "dot.gif:image/gif|legal.txt:text/plain"},
      {"mime_html_only.eml", "HTML only", "Club<club@example.org>", kJan1st2024 + 4 * 86400 + 9 * 3600 + 900,
       std::nullopt, "H", "H", ""},
      {"mime_mixed_inline_text.eml", "Mixed parts", "Team<team@example.org>", kJan1st2024 + 5 * 86400 + 16 * 3600,
       std::nullopt, "T,T", "T,T",
       "report.pdf:application/pdf|notes.txt:text/plain|attachment-3.calendar:text/calendar|"
       "attachment-4.jpeg:image/jpeg|attachment-5.html:text/html"},
      {"mime_nested_message.eml", "Fwd: Inner subject", "Forwarder<fwd@example.org>",
       kJan1st2024 + 6 * 86400 + 7 * 3600, std::nullopt, "T", "T",
       "message-1.eml:message/rfc822|message-2.eml:message/rfc822"},
      {"mime_base64_message.eml", "Encoded attached message", "<a@example.org>", std::nullopt, std::nullopt, "", "",
       "old.eml:message/rfc822"},
      {"mime_file_names.eml", "File names", "<names@example.org>", std::nullopt, std::nullopt, "T", "T",
       "été plan.pdf:application/octet-stream|long name in two pieces.txt:application/octet-stream|"
       "Übersicht.xls:application/vnd.ms-excel|second.txt:application/octet-stream|"
       "attachment-5.pdf:application/pdf|attachment-6.csv:text/csv"},
      {"mime_bad_charset.eml", "Bad charset", "<x@example.org>", std::nullopt, std::nullopt, "T,T,T,T", "T,T,T,T", ""},
      {"mime_missing_end_boundary.eml", "Cut off", "<cut@example.org>", std::nullopt, std::nullopt, "H", "T", ""},
      {"mime_no_boundary.eml", "No boundary", "<nob@example.org>", std::nullopt, std::nullopt, "T", "T", ""},
      {"mime_no_from_headers_only.eml", "Only headers", "", std::nullopt, std::nullopt, "T", "T", ""},
      {"mime_groups_ids.eml", "two", "Foo Bar<>", std::nullopt, "second@example.org", "T", "T", ""},
      {"mime_signed.eml", "Signed", "<signer@example.org>", std::nullopt, std::nullopt, "H", "T",
       "signature.asc:application/pgp-signature"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    ParsedMessage m = parsed(fixture(r.file));
    EXPECT_EQ(m.subject, r.subject);
    EXPECT_EQ(mailboxes(m.from), r.from);
    EXPECT_EQ(m.date, r.date);
    EXPECT_EQ(m.message_id, r.message_id);
    EXPECT_EQ(kinds(m, m.html_body), r.html);
    EXPECT_EQ(kinds(m, m.text_body), r.text);
    EXPECT_EQ(attachment_list(m), r.attachments);
    for (size_t i = 0; i < m.parts.size(); ++i) EXPECT_EQ(m.parts[i].index, i);
  }
}

TEST(ParseMessage, BodyTextsAreDecodedAndConvertedToUtf8) {
  struct Row {
    const char* file;
    std::string text_body;  // texts of the text-body parts, "|" between them
  } rows[] = {
      {"mime_simple.eml", "Hello Bob,\n\nThe café opens at nine."},
      {"mime_alternative.eml", "Grüße aus Köln"},
      {"mime_html_only.eml",  // charset from the <meta> tag: Windows-1252 € and en dash
       "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"><title>T</title>"
       "</head>\n<body><p>Price: € 5 – cheap</p></body></html>"},
      {"mime_bad_charset.eml", "naïve café|broken \xEF\xBF\xBD utf-8|Привет|unlabelled été"},
      {"mime_mixed_inline_text.eml", "First text.|Second text, no content type."},
      {"mime_missing_end_boundary.eml", "plain version"},
      {"mime_no_boundary.eml", "Just some text\nin a multipart without a boundary."},
      {"mime_no_from_headers_only.eml", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    ParsedMessage m = parsed(fixture(r.file));
    EXPECT_EQ(body_texts(m, m.text_body), r.text_body);
  }
  ParsedMessage alt = parsed(fixture("mime_alternative.eml"));
  EXPECT_EQ(trimmed(alt.parts[alt.html_body[0]].text), "<p>Grüße aus <b>Köln</b></p>");
  ParsedMessage cut = parsed(fixture("mime_missing_end_boundary.eml"));
  EXPECT_EQ(trimmed(cut.parts[cut.html_body[0]].text), "<p>html version, cut off");
}

TEST(ParseMessage, PartDetailsOfAnInlinePicture) {
  ParsedMessage m = parsed(fixture("mime_related.eml"));
  const MimePart& png = m.attachment(0);
  EXPECT_EQ(png.content_id, "logo@shop");
  EXPECT_EQ(png.disposition, "inline");
  EXPECT_EQ(png.content, std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.size(), 8u);
  EXPECT_EQ(png.kind, BodyKind::Other);
  EXPECT_TRUE(png.text.empty());
  const MimePart& pdf = m.attachment(1);
  EXPECT_EQ(pdf.content, "%PDF-1.4\n");
  EXPECT_EQ(pdf.disposition, "attachment");
  EXPECT_FALSE(pdf.content_id.has_value());
  EXPECT_EQ(m.parts[m.text_body[0]].charset, "utf-8");
}

TEST(ParseMessage, AHtmlPartWhoseListIsClosedStaysAFile) {
  // alternative > related > (plain text first, then an alternative holding HTML): the plain text
  // closes the html list for that branch, so the HTML is listed as an attachment, not dropped; the
  // alternative then has only plain text, which serves as its HTML body too.
  const std::string raw =
      "Content-Type: multipart/alternative; boundary=a\n\n--a\n"
      "Content-Type: multipart/related; boundary=r\n\n--r\nContent-Type: text/plain\n\nplain\n--r\n"
      "Content-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/html\n\n<p>html</p>\n"
      "--b--\n--r--\n--a--\n";
  ParsedMessage m = parsed(raw);
  EXPECT_EQ(kinds(m, m.text_body), "T");
  EXPECT_EQ(kinds(m, m.html_body), "T");
  EXPECT_EQ(attachment_list(m), "attachment-1.html:text/html");

  // alternative > mixed > (plain, html): the plain part closes the html list and the html part the
  // text list, so the html part finds both closed.
  ParsedMessage both = parsed(
      "Content-Type: multipart/alternative; boundary=a\n\n--a\n"
      "Content-Type: multipart/mixed; boundary=m\n\n--m\nContent-Type: text/plain\n\nplain\n--m\n"
      "Content-Type: text/html\n\n<p>html</p>\n--m--\n--a--\n");
  EXPECT_EQ(kinds(both, both.text_body), "T");
  EXPECT_EQ(attachment_list(both), "attachment-1.html:text/html");
}

TEST(ParseMessage, AttachedMessagesKeepTheirRawBytes) {
  for (bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CRLF" : "LF");
    std::string raw = fixture("mime_nested_message.eml");
    if (crlf) {
      std::string converted;
      for (char c : raw) {
        if (c == '\n') converted += '\r';
        converted += c;
      }
      raw = converted;
    }
    const std::string nl = crlf ? "\r\n" : "\n";
    ParsedMessage m = parsed(raw);
    ASSERT_EQ(m.attachments.size(), 2u);
    const MimePart& first = m.attachment(0);
    EXPECT_TRUE(first.is_message);
    const size_t begin = raw.find("From: Original");
    const size_t end = raw.find(nl + "--outer", begin);
    EXPECT_EQ(first.content, raw.substr(begin, end - begin));
    std::optional<ParsedMessage> inner = parse_message(first.content);
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->subject, "Inner subject");
    EXPECT_EQ(inner->message_id, "inner@example.com");
    EXPECT_EQ(attachment_list(*inner), "a.zip:application/zip");
    EXPECT_EQ(m.attachment(1).content, "Subject: No name either" + nl + "From: x@example.com" + nl + nl + "body");
  }
  ParsedMessage b64 = parsed(fixture("mime_base64_message.eml"));
  EXPECT_TRUE(b64.attachment(0).is_message);
  EXPECT_EQ(b64.attachment(0).content, "Subject: Inner one\nFrom: b@example.org\n\nhi there\n");
}

std::string with_header(const std::string& line) { return line + "\nSubject: s\n\nbody\n"; }

TEST(ParseMessage, AddressHeadersAreFlattenedAndTrimmed) {
  struct Row {
    const char* header;
    const char* expected;  // of the To list
  } rows[] = {
      {"To: a@x.org", "<a@x.org>"},
      {"To: \"Smith, Carol\" <carol@x.org>, bob@x.org", "Smith, Carol<carol@x.org>;<bob@x.org>"},
      {"To: =?utf-8?q?J=C3=B6rg?= <j@x.org>", "Jörg<j@x.org>"},
      {"To: =?iso-8859-1?q?Ren=E9?= <r@x.org>", "René<r@x.org>"},
      {"To: Team: ann@x.org, b@x.org;, c@x.org", "<ann@x.org>;<b@x.org>;<c@x.org>"},
      {"To: undisclosed-recipients:;", ""},
      {"To: Foo Bar", "Foo Bar<>"},
      {"To: <>", ""},
      {"To:    ", ""},
      {"To: \"  \" <  spaced@x.org  >", "<spaced@x.org>"},
      {"To: first@x.org\nTo: second@x.org", "<second@x.org>"},
      {"To: J\xf6rg <j@x.org>", "Jörg<j@x.org>"},
      {"To: J\xc3\xb6rg <j@x.org>", "Jörg<j@x.org>"},
      {"To: a@x.org,\n b@x.org", "<a@x.org>;<b@x.org>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.header);
    EXPECT_EQ(mailboxes(parsed(with_header(r.header)).to), r.expected);
  }
  ParsedMessage m = parsed(fixture("mime_groups_ids.eml"));
  EXPECT_EQ(mailboxes(m.to), "");
  EXPECT_EQ(mailboxes(m.cc), "<ann@example.org>;Bee, B.<bee@example.org>;<cat@example.org>");
  EXPECT_EQ(mailboxes(m.bcc), "<hidden@example.org>");
  EXPECT_EQ(mailboxes(m.reply_to), "<replies@example.org>");
  EXPECT_EQ(mailboxes(m.sender), "<sender@example.org>");
  ParsedMessage eight = parsed(fixture("mime_8bit_headers.eml"));
  EXPECT_EQ(mailboxes(eight.from), "Jörg Müller<joerg@example.de>");
  EXPECT_EQ(eight.subject, "Grüße à bientôt");
}

TEST(ParseMessage, IdentifierHeaders) {
  ParsedMessage m = parsed(fixture("mime_groups_ids.eml"));
  EXPECT_EQ(m.message_id, "second@example.org");
  EXPECT_EQ(m.in_reply_to, std::vector<std::string>{"parent@example.org"});
  EXPECT_EQ(m.references, (std::vector<std::string>{"r1@example.org", "r2@example.org", "r3@example.org"}));

  struct Row {
    const char* value;
    std::vector<std::string> ids;
  } rows[] = {
      {"<a@b>", {"a@b"}},
      {"  <a@b>  <c@d>", {"a@b", "c@d"}},
      {"<a@b>,<c@d>", {"a@b", "c@d"}},
      {"bare@id", {"bare@id"}},
      {"one two", {"one", "two"}},
      {"Your message of Monday <x@y>", {"x@y"}},
      {"<x@y> (comment <not@id>)", {"x@y"}},
      {"\"quoted <no@id>\" <real@id>", {"real@id"}},
      {"<split\n @id>", {"split@id"}},
      {"<>", {}},
      {"", {}},
      {"<unterminated@id", {"unterminated@id"}},
  };
  for (const Row& r : rows) EXPECT_EQ(parse_message_ids(r.value), r.ids) << r.value;

  EXPECT_EQ(parsed(with_header("Message-ID: <>")).message_id, std::nullopt);
  EXPECT_EQ(parsed(with_header("Message-ID: <a@x>\nMessage-ID: <b@x>")).message_id, "b@x");
}

TEST(ParseMessage, Dates) {
  struct Row {
    const char* value;
    std::optional<std::int64_t> seconds;
  } rows[] = {
      {"Mon, 1 Jan 2024 00:00:00 +0000", kJan1st2024},
      {"1 Jan 2024 01:00:00 +0100", kJan1st2024},
      {"Mon, 01 Jan 2024 00:00:00 GMT", kJan1st2024},
      {"Thu, 1 Jan 1970 00:00:00 +0000", 0},
      {"Wed, 31 Dec 1969 23:59:59 +0000", -1},
      {"01 Jan 2001 00:01+0000", 978307260},
      {"01 Jan 2001 00:01:30+0100", 978307290 - 3600},
      {"01 Jan 2001 00:01-0100", 978307260 + 3600},
      {"01 Jan 2001 00:01:00GMT", 978307260},
      {"not a date", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(parsed(with_header(std::string("Date: ") + r.value)).date, r.seconds) << r.value;
  }
  EXPECT_EQ(parsed(with_header("Date: Mon, 1 Jan 2024 00:00:00 +0000\nDate: garbage")).date, std::nullopt);
}

TEST(ParseMessage, ContentTypeAsWrittenAndAsActedOn) {
  struct Row {
    const char* headers;
    const char* mime;        // part_content_type
    const char* media_type;  // what the parser acted on
    BodyKind kind;
  } rows[] = {
      {"Content-Type: Text/HTML; charset=utf-8", "text/html", "text/html", BodyKind::Html},
      {"X-None: 1", "application/octet-stream", "text/plain", BodyKind::Text},
      {"Content-Type: foo", "foo", "text/plain", BodyKind::Text},
      {"Content-Type: text", "text", "text/plain", BodyKind::Text},
      {"Content-Type: \"text/plain\"", "text/plain", "text/plain", BodyKind::Text},
      {"Content-Type:", "application/octet-stream", "text/plain", BodyKind::Text},
      {"Content-Type: image/", "image", "text/plain", BodyKind::Text},
      {"Content-Type: application/octet-stream", "application/octet-stream", "application/octet-stream",
       BodyKind::Other},
      {"Content-Type: text/plain\nContent-Type: image/png", "image/png", "image/png", BodyKind::Other},
      {"Content-Type: text/plain (comment); charset=x", "text/plain", "text/plain", BodyKind::Text},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.headers);
    ParsedMessage m = parsed(std::string(r.headers) + "\n\nbody\n");
    ASSERT_EQ(m.parts.size(), 1u);
    EXPECT_EQ(part_content_type(m.parts[0]), r.mime);
    EXPECT_EQ(m.parts[0].media_type, r.media_type);
    EXPECT_EQ(m.parts[0].kind, r.kind);
  }
}

TEST(ParseMessage, EncodedWordsAreDecodedEachOnItsOwn) {
  // Common mailers split long names and subjects into several encoded words, the first of them
  // padded; every word must count.
  ParsedMessage m = parsed(fixture("mime_split_encoded_words.eml"));
  EXPECT_EQ(m.subject, "ééé");
  EXPECT_EQ(m.header("Subject"), "ééé");
  EXPECT_EQ(mailboxes(m.from), "éé<a@example.org>");
  EXPECT_EQ(mailboxes(m.to), "Привет<ivan@example.ru>");
  EXPECT_EQ(attachment_list(m), "report1.pdf:application/pdf|plan été.xls:application/vnd.ms-excel");

  struct Row {
    const char* subject;
    const char* expected;
  } rows[] = {
      {"=?utf-8?b?w6k=?= =?utf-8?b?w6k=?=", "éé"},
      {"=?utf-8?b?w6k=?==?utf-8?b?w6k=?=", "éé"},
      {"=?utf-8?b?w6nD?= =?utf-8?b?qQ==?=", "éé"},  // a character split between two words
      {"=?utf-8?q?caf?= =?utf-8?b?w6k=?=", "café"},
      {"=?iso-8859-1?q?caf=E9?= =?utf-8?b?w6k=?=", "caféé"},
      {"=?UTF-8*en?B?w6k=?= =?utf-8?B?w6k=?=", "éé"},
      {"=?utf-8?b?w6k=?= and =?utf-8?b?w6k=?=", "é and é"},
      {"=?utf-8?b?w6k?= =?utf-8?b?w6k?=", "éé"},  // unpadded words
      {"=?ISO-2022-JP?B?GyRCRnxLXBsoQg==?= =?ISO-2022-JP?B?GyRCOGwbKEI=?=", "日本語"},
      {"plain =?utf-8?q?not closed", "plain =?utf-8?q?not closed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.subject);
    EXPECT_EQ(parsed(std::string("Subject: ") + r.subject + "\n\nbody\n").subject, std::string(r.expected));
    EXPECT_EQ(mailboxes(parsed(with_header(std::string("To: ") + r.subject + " <t@x.org>")).to),
              std::string(r.expected) + "<t@x.org>");
  }
}

TEST(ParseMessage, SevenBitCharsetsAreConverted) {
  ParsedMessage jp = parsed(fixture("mime_iso_2022_jp.eml"));
  EXPECT_EQ(jp.subject, "日本語");
  EXPECT_EQ(body_texts(jp, jp.text_body), "日本語のテキスト");

  struct Row {
    const char* charset;
    std::string body;
    const char* expected;
  } rows[] = {
      {"utf-7", "Gr+APwA3w-e +Jjo-", "Grüße ☺"},        {"UTF-7", "1 +- 1", "1 + 1"},
      {"iso-2022-jp", "\x1b$BF|K\\8l\x1b(B", "日本語"}, {"us-ascii", "plain +Jjo-", "plain +Jjo-"},
      {"iso-8859-15", "plain +Jjo-", "plain +Jjo-"},    {"x-no-such-charset", "plain +Jjo-", "plain +Jjo-"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.charset);
    for (const char* type : {"text/plain", "text/html"}) {
      ParsedMessage m =
          parsed(std::string("Content-Type: ") + type + "; charset=" + r.charset + "\n\n" + r.body + "\n");
      ASSERT_EQ(m.parts.size(), 1u);
      EXPECT_EQ(trimmed(m.parts[0].text), r.expected);
    }
  }
}

TEST(ParseMessage, AnUnreadableContentTypeIsPlainText) {
  struct Row {
    const char* content_type;
    std::string body;
    const char* text;
  } rows[] = {
      {"text", "hello", "hello"},
      {"text; charset=iso-8859-1", "caf\xE9", "café"},
      {"text; charset=\"utf-7\"", "+Jjo-", "☺"},
      {"\"broken", "hello", "hello"},
      {"text/; charset=utf-8", "caf\xC3\xA9", "café"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.content_type);
    ParsedMessage m = parsed(std::string("Subject: s\nContent-Type: ") + r.content_type + "\n\n" + r.body + "\n");
    EXPECT_EQ(body_texts(m, m.text_body), r.text);
    EXPECT_EQ(body_texts(m, m.html_body), r.text);
    EXPECT_EQ(attachment_list(m), "");
  }
  // Inside a multipart too.
  ParsedMessage nested = parsed(
      "Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text\n\nfirst\n--b\n"
      "Content-Type: application/pdf\n\n%PDF\n--b--\n");
  EXPECT_EQ(body_texts(nested, nested.text_body), "first");
  EXPECT_EQ(attachment_list(nested), "attachment-1.pdf:application/pdf");
}

TEST(ParseMessage, ALineThatIsNoHeaderStartsTheBody) {
  struct Row {
    const char* name;
    std::string raw;
    const char* subject;
    const char* from;
    const char* text;
  } rows[] = {
      {"LF", "Subject: s\nFrom: a@x.org\nThis line is the body\nand this.\n", "s", "<a@x.org>",
       "This line is the body\nand this."},
      {"CRLF", "Subject: s\r\nFrom: a@x.org\r\nThis line is the body\r\n", "s", "<a@x.org>", "This line is the body"},
      {"a header after it", "Subject: s\nno colon here\nFrom: a@x.org\n\nmore\n", "s", "",
       "no colon here\nFrom: a@x.org\n\nmore"},
      {"a space in the name", "Subject: s\nDear Bob: hello\n", "s", "", "Dear Bob: hello"},
      {"folded header", "Subject: s\n continued\nFrom: a@x.org\n\nbody\n", "s continued", "<a@x.org>", "body"},
      {"space before the colon", "Subject : s\nFrom: a@x.org\n\nbody\n", "s", "<a@x.org>", "body"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ParsedMessage m = parsed(r.raw);
    EXPECT_EQ(m.subject, r.subject);
    EXPECT_EQ(mailboxes(m.from), r.from);
    EXPECT_EQ(body_texts(m, m.text_body), r.text);
    EXPECT_EQ(read_message_id(r.raw), m.message_id);
  }
  EXPECT_EQ(parsed("Message-ID: <a@x>\nbody line\nMessage-ID: <b@x>\n").message_id, "a@x");
  EXPECT_EQ(read_message_id("Message-ID: <a@x>\nbody line\nMessage-ID: <b@x>\n"), "a@x");
}

// A carriage return alone ends a line, as it does for Python's email parser and old Mac mail.
TEST(ParseMessage, ACarriageReturnAloneEndsALine) {
  struct Row {
    const char* name;
    std::string raw;
    const char* subject;
    const char* from;
    const char* to;
    const char* text;
    const char* attachments;
  } rows[] = {
      {"every line", "From: Ann <ann@x.org>\rTo: bob@x.org, cy@x.org\rSubject: hello\r\rline one\rline two\r", "hello",
       "Ann<ann@x.org>", "<bob@x.org>;<cy@x.org>", "line one\nline two", ""},
      {"multipart",
       "Subject: parts\rContent-Type: multipart/mixed; boundary=b\r\r--b\rContent-Type: text/plain\r\rfirst\r"
       "--b\rContent-Type: text/plain\rContent-Disposition: attachment; filename=a.txt\r\rfile\r--b--\r",
       "parts", "", "", "first", "a.txt:text/plain"},
      {"among CRLF lines", "Subject: mixed\r\nFrom: ann@x.org\rTo: bob@x.org\r\n\r\nbody\r\n", "mixed", "<ann@x.org>",
       "<bob@x.org>", "body", ""},
      {"CR CR LF: one line end", "Subject: s\r\r\nTo: bob@x.org\r\r\n\r\r\nbody\r\r\n", "s", "", "<bob@x.org>", "body",
       ""},
      {"the last byte", "Subject: s\rTo: bob@x.org\r", "s", "", "<bob@x.org>", "", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ParsedMessage m = parsed(r.raw);
    EXPECT_EQ(m.subject, r.subject);
    EXPECT_EQ(mailboxes(m.from), r.from);
    EXPECT_EQ(mailboxes(m.to), r.to);
    std::string text = body_texts(m, m.text_body);
    std::erase(text, '\r');
    EXPECT_EQ(text, r.text);
    EXPECT_EQ(attachment_list(m), r.attachments);
  }
  EXPECT_EQ(read_message_id("Subject: s\rMessage-ID: <a@x>\r\rMessage-ID: <b@x>\r"), "a@x");
}

// GMime ends a header value at a NUL; the rest of the value stays, the NUL read as U+FFFD.
TEST(ParseMessage, ANulInAHeaderKeepsTheRestOfTheValue) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string raw;
    const char* subject;
    const char* from;
    const char* attachments;
  } rows[] = {
      {"subject", "Subject: nul\0here\r\n\r\nbody\r\n"s, "nul\uFFFDhere", "", ""},
      {"two in a folded value", "Subject: one\0\r\n two\0three\r\nFrom: a@x.org\r\n\r\n"s, "one\uFFFD two\uFFFDthree",
       "<a@x.org>", ""},
      {"address", "From: Ann\0Lee <ann@x.org>\nSubject: s\n\n"s, "s", "Ann\uFFFDLee<ann@x.org>", ""},
      {"a part's file name",
       "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n"
       "--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename=\"c\0d.txt\"\r\n\r\nfile\r\n"
       "--b--\r\n"s,
       "s", "", "c\uFFFDd.txt:text/plain"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ParsedMessage m = parsed(r.raw);
    EXPECT_EQ(m.subject, r.subject);
    EXPECT_EQ(mailboxes(m.from), r.from);
    EXPECT_EQ(attachment_list(m), r.attachments);
  }
  // A body keeps its bytes.
  ParsedMessage m = parsed("Subject: s\0t\r\n\r\na\0b\r\n"s);
  EXPECT_EQ(m.subject, "s\uFFFDt");
  ASSERT_EQ(m.text_body.size(), 1u);
  EXPECT_EQ(m.parts[m.text_body[0]].content, "a\0b\r\n"s);
}

TEST(ParseMessage, Base64WithoutFinalPadding) {
  struct Row {
    std::string encoded;
    std::string decoded;
  } rows[] = {
      {"SGVsbG8gd29ybGQ", "Hello world"},
      {"SGVsbG8gd29ybGQ=", "Hello world"},
      {"SGVsbG8g\nd29ybGQ\n", "Hello world"},
      {"dmk", "vi"},
      {"dg", "v"},
      {"dmk=\n", "vi"},
      {"d", ""},
      {"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.encoded);
    ParsedMessage m =
        parsed("Content-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" + r.encoded);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachment(0).content, r.decoded);
  }
}

TEST(AttachmentFileName, CleansNamesAndMakesUpMissingOnes) {
  struct Row {
    const char* file_name;
    const char* mime;
    bool is_message;
    std::uint64_t index;
    const char* expected;
  } rows[] = {
      {"report.pdf", "application/pdf", false, 0, "report.pdf"},
      {"  spaced.txt \t", "text/plain", false, 0, "spaced.txt"},
      {"evil\xE2\x80\xAEtxt.exe", "application/x", false, 0, "eviltxt.exe"},  // U+202E
      {"a\x01"
       "b\x7f"
       "c\xC2\x85"
       "d",
       "application/x", false, 0, "abcd"},                                                // C0, DEL, C1
      {"\xE2\x80\x8E\xE2\x81\xA6\x02", "application/pdf", false, 2, "attachment-3.pdf"},  // only controls
      {"", "application/pdf", false, 2, "attachment-3.pdf"},
      {"", "message/rfc822", true, 2, "message-3.eml"},
      {"", "weird", false, 0, "attachment-1.weird"},
      {"", "application/octet-stream", false, 9, "attachment-10.octet-stream"},
  };
  for (const Row& r : rows) {
    MimePart part;
    part.file_name = r.file_name;
    part.mime = r.mime;
    part.is_message = r.is_message;
    EXPECT_EQ(attachment_file_name(part, r.index), r.expected) << r.expected;
  }
}

TEST(ParseMessage, BrokenInputNeverCrashes) {
  // Nesting well past the depth cap, and parts by the hundred: any more costs time and finds nothing new.
  std::string deep = "From: a@b\nContent-Type: multipart/mixed; boundary=\"b0\"\n\n";
  for (int i = 1; i < 300; ++i) {
    deep +=
        "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\n\n";
  }
  deep += "--b299\nContent-Type: text/plain\n\ndeepest\n";
  std::string many_parts = "Subject: many\nContent-Type: multipart/mixed; boundary=m\n\n";
  for (int i = 0; i < 1000; ++i) many_parts += "--m\nContent-Type: application/x-" + std::to_string(i) + "\n\nx\n";
  const std::string huge_subject = "Subject: " + std::string(2'000'000, 'y') + "\n\nbody\n";
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);

  struct Row {
    const char* name;
    std::string raw;
    bool accepted;
  } rows[] = {
      {"empty", "", false},
      {"garbage bytes", garbage, false},
      {"text without headers", "hello world, no headers here\n\nat all", false},
      {"blank line first", "\nbody only\n", false},
      {"byte order mark", "\xEF\xBB\xBFSubject: bom\n\nbody", true},
      {"mbox From line", "From someone@x Mon Jan  1 00:00:00 2024\nSubject: mbox\n\nbody\n", true},
      {"NUL in a header", std::string("Subject: a\0b\n\nbody\n", 19), true},
      {"truncated base64", "Content-Type: image/png\nContent-Transfer-Encoding: base64\n\niVBORw0KG", true},
      {"bad transfer encoding", "Content-Transfer-Encoding: x-martian\n\nbody", true},
      {"deep nesting", deep, true},
      {"many parts", many_parts, true},
      {"huge header line", huge_subject, true},
      {"header without value", "Subject:\nFrom:\nTo:\n\nbody", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::optional<ParsedMessage> m = parse_message(r.raw);
    EXPECT_EQ(m.has_value(), r.accepted);
    if (!m) continue;
    for (const MimeHeader& h : m->headers) EXPECT_FALSE(h.name.empty());
  }
  EXPECT_EQ(parse_message(many_parts)->attachments.size(), 1000u);
  EXPECT_EQ(parse_message(huge_subject)->subject->size(), 2'000'000u);
  EXPECT_EQ(parse_message("Subject: bom\n\nx")->subject, parse_message("\xEF\xBB\xBFSubject: bom\n\nx")->subject);
  EXPECT_EQ(parse_message("From x Mon Jan  1 00:00:00 2024\nSubject: mbox\n\nbody\n")->headers.size(), 1u);
  // Below the depth cap the walk stops; nothing deeper is listed, and nothing breaks.
  std::optional<ParsedMessage> d = parse_message(deep);
  EXPECT_TRUE(d->text_body.empty());
  EXPECT_EQ(parse_message("Subject: x\n\nbody")->subject, "x");
}

TEST(ReadMessageId, AgreesWithTheFullParse) {
  for (const char* file : {"mime_simple.eml", "mime_alternative.eml", "mime_related.eml", "mime_groups_ids.eml",
                           "mime_nested_message.eml", "mime_no_from_headers_only.eml", "mime_8bit_headers.eml"}) {
    const std::string raw = fixture(file);
    EXPECT_EQ(read_message_id(raw), parse_message(raw)->message_id) << file;
  }
  EXPECT_EQ(read_message_id("Message-ID: <only@headers>\r\n"), "only@headers");
  EXPECT_EQ(read_message_id("Subject: x\r\n\r\nMessage-ID: <in@body>\r\n"), std::nullopt);
  EXPECT_EQ(read_message_id("garbage without headers"), std::nullopt);
  EXPECT_EQ(read_message_id(""), std::nullopt);
}

TEST(ParseMessage, ManyThreadsAtOnceGiveTheSameResults) {
  const std::vector<std::string> files = {"mime_simple.eml",      "mime_alternative.eml",  "mime_related.eml",
                                          "mime_bad_charset.eml", "mime_8bit_headers.eml", "mime_nested_message.eml",
                                          "mime_file_names.eml"};
  std::vector<std::string> raws;
  std::vector<std::string> expected;
  auto summary = [](const ParsedMessage& m) {
    return m.subject.value_or("") + "|" + mailboxes(m.from) + "|" + kinds(m, m.html_body) + "|" + attachment_list(m) +
           "|" + body_texts(m, m.text_body) + "|" +
           html_to_text(m.parts[m.html_body.empty() ? 0 : m.html_body[0]].text);
  };
  for (const std::string& f : files) raws.push_back(fixture(f));
  for (const std::string& r : raws) expected.push_back(summary(*parse_message(r)));
  std::vector<std::future<int>> results;
  for (int t = 0; t < 8; ++t) {
    results.push_back(std::async(std::launch::async, [&, t] {
      int mismatches = 0;
      for (int round = 0; round < 30; ++round) {
        size_t k = static_cast<size_t>(t + round) % raws.size();
        if (summary(*parse_message(raws[k])) != expected[k]) ++mismatches;
      }
      return mismatches;
    }));
  }
  for (auto& r : results) EXPECT_EQ(r.get(), 0);
}

TEST(HtmlToText, ReadableText) {
  struct Row {
    const char* html;
    const char* text;
  } rows[] = {
      {"<p>Hello</p><p>World</p>", "Hello\n\nWorld"},
      {"<div>a</div><div>b</div>", "a\nb"},
      {"one<br>two<br><br>three", "one\ntwo\n\nthree"},
      {"<html><head><title>T</title><style>p{color:red}</style></head><body>x</body></html>", "x"},
      {"a<script>alert(1)</script>b", "ab"},
      {"<a href=\"https://x.example/\">the link</a> text", "the link text"},
      {"  lots   of\n\t white   space  ", "lots of white space"},
      {"&lt;tag&gt; &amp; &quot;q&quot; &eacute;&#233;&#x263A;", "<tag> & \"q\" éé☺"},
      {"<pre>  keep\n    this </pre>after", "  keep\n    this\n\nafter"},
      {"<ul><li>one</li><li>two</li></ul>", "- one\n- two"},
      {"<ol><li>one<li>two</ol>", "1. one\n2. two"},
      {"<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
      {"<p>mine</p><blockquote><p>theirs</p><p>more</p></blockquote>", "mine\n\n> theirs\n>\n> more"},
      {"x&nbsp;&nbsp;y", "x  y"},
      {"<b>bold</b><i>it</i>", "boldit"},
      {"<!-- hidden --><p>shown</p>", "shown"},
      {"", ""},
      {"<p></p><p>  </p>", ""},
      {"unclosed <div><p>tags", "unclosed\n\ntags"},
      {"caf\xe9", "caf\xEF\xBF\xBD"},
      {"<p>a -&gt;</p><p>b &gt;</p>", "a ->\n\nb >"},
      {"x&#xcccccccccccccccccccc;y", "x\xEF\xBF\xBDy"},  // an overflowing reference stays valid UTF-8
  };
  for (const Row& r : rows) EXPECT_EQ(html_to_text(r.html), r.text) << r.html;
}

// Line breaks that a style keeps are the text's own; collapsing them runs a quoted message onto one line.
TEST(HtmlToText, WhiteSpaceThatAStyleKeeps) {
  struct Row {
    const char* name;
    const char* html;
    const char* text;
  } rows[] = {
      {"pre-wrap keeps lines and spaces", "<div style=\"white-space:pre-wrap\">one\n  two\n\n\nfour</div>",
       "one\n  two\n\n\nfour"},
      {"pre", "<span style=\"WHITE-SPACE: pre\">a  b\nc</span>", "a  b\nc"},
      {"break-spaces", "<p style=\"white-space:break-spaces\">a\nb</p>", "a\nb"},
      {"pre-line keeps lines, collapses spaces", "<div style=\"white-space:pre-line\">  a   b  \n  c</div>", "a b\nc"},
      {"inherited by children", "<div style=\"white-space:pre-wrap\"><span>a\nb</span></div>", "a\nb"},
      {"normal inside pre collapses", "<pre>a\n<span style=\"white-space:normal\">b\n c</span></pre>", "a\nb c"},
      {"nowrap collapses", "<div style=\"white-space: nowrap\">a\nb</div>", "a b"},
      {"last declaration wins", "<div style=\"white-space:pre;color:red;white-space:normal\">a\nb</div>", "a b"},
      {"important", "<div style=\"white-space:pre-wrap !important\">a\nb</div>", "a\nb"},
      {"other properties", "<div style=\"font-family:pre\">a\nb</div>", "a b"},
      {"a kept break at the end", "<pre>a\n</pre>b", "a\n\nb"},
  };
  for (const Row& r : rows) EXPECT_EQ(html_to_text(r.html), r.text) << r.name;
}

// Quoted text as mail readers write it: one "> " per level on every line, blank lines included.
TEST(HtmlToText, QuotesMarkEveryLine) {
  struct Row {
    const char* name;
    const char* html;
    const char* text;
  } rows[] = {
      {"plain text quoted in a reply",
       "<div>Thanks</div><blockquote type=\"cite\"><div style=\"white-space:pre-wrap\">Hi Walker,\nthe minutes\n\n"
       "&gt; earlier\n</div></blockquote>",
       "Thanks\n\n> Hi Walker,\n> the minutes\n>\n> > earlier"},
      {"nested", "<blockquote>a<blockquote>b<br><br>c</blockquote>d</blockquote>", "> a\n>\n> > b\n> >\n> > c\n>\n> d"},
      {"paragraphs", "<blockquote><p>one</p><p>two</p></blockquote>", "> one\n>\n> two"},
      {"blank line before a quote has no mark", "<p>mine</p><blockquote>theirs</blockquote>", "mine\n\n> theirs"},
  };
  for (const Row& r : rows) EXPECT_EQ(html_to_text(r.html), r.text) << r.name;
}

TEST(HtmlToText, PathologicalNestingStillGivesTheText) {
  struct Row {
    const char* name;
    std::string open, close;
  } rows[] = {{"divs", "<div>", "</div>"}, {"lists", "<ul><li>", ""}, {"formatting", "<b><i><u><s>", ""}};
  for (const Row& r : rows) {
    std::string html;
    for (int i = 0; i < 100'000; ++i) html += r.open;
    html += "deep &amp; text";
    for (int i = 0; i < 100'000 && !r.close.empty(); ++i) html += r.close;
    EXPECT_EQ(html_to_text(html).find("deep & text") != std::string::npos, true) << r.name;
  }
  std::string wide;
  for (int i = 0; i < 2000; ++i) wide += "<div><p>para " + std::to_string(i) + "</p></div>";
  EXPECT_TRUE(html_to_text(wide).starts_with("para 0\n\npara 1\n\n"));
}

// Markup that an estimate of depth read wrongly (a stray quote, end tags that close nothing,
// comments ended early) goes through the same guard as the sanitiser and still gives its text;
// so do references without ';' deep inside.
TEST(HtmlToText, MarkupThatHidTagsFromTheDepthEstimate) {
  auto repeat = [](std::string_view unit, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += unit;
    return out;
  };
  struct Row {
    const char* name;
    std::string html;
    std::string text;
  } rows[] = {
      {"stray quote", "<b id=x\">" + repeat("<b id=1><p>x", 3000), "x\n\n" + repeat("x\n\n", 2998) + "x"},
      {"end tags that close nothing", repeat("</span><b id=2><p>y", 3000), "y\n\n" + repeat("y\n\n", 2998) + "y"},
      {"comment ended early", "<!-->" + repeat("<i title=3><p>z", 3000), "z\n\n" + repeat("z\n\n", 2998) + "z"},
      {"references deep inside", repeat("<div>", 300) + repeat("&a b&amp;", 20000), repeat("&a b&", 19999) + "&a b&"},
  };
  for (const Row& r : rows) EXPECT_EQ(html_to_text(r.html), r.text) << r.name;
}

// A quote's marks stop at a fixed depth, and a text with a size limit stops being built there.
TEST(HtmlToText, DeepQuotesCostAFixedPrefixAndStopAtTheLimit) {
  const int lines = 20000;
  std::string html;
  for (int k = 0; k < 250; ++k) html += "<blockquote>";
  html += "<pre>a" + std::string(lines, '\n') + "x</pre>";
  const std::string text = html_to_text(html);
  EXPECT_TRUE(text.ends_with("> > > > > > > > x")) << text.substr(text.size() - 40);
  EXPECT_LE(text.size(), lines * (2 * content_limits::kMaxQuoteMarks + 1) + 64);

  const size_t limit = 1000;
  test::AllocationCounter count;
  const std::string cut = in_reader::html_to_text(html, limit);
  EXPECT_LE(count.allocated(), 4 * html.size());
  EXPECT_EQ(cut, text.substr(0, cut.size()));
  EXPECT_GE(cut.size(), limit / 2);  // blank lines lose their trailing spaces
  EXPECT_LE(cut.size(), limit);
}

}  // namespace
}  // namespace qs
