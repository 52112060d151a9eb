// Mail built to hurt the parser: nesting that a library would recurse on, and shapes that made a
// loop search from its own position. Each case checks what is kept, and a count that grew with
// the square of the input (or the stack depth) before.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "content/address_list.hpp"
#include "content/limits.hpp"
#include "content/message_fixtures.hpp"
#include "content/mime.hpp"
#include "content/reader/in_reader.hpp"
#include "content/render.hpp"
#include "content/reply.hpp"
#include "support/alloc_count.hpp"

namespace qs {
namespace {

using test::fixture;
using test::mailboxes;

template <class F>
size_t allocated_by(F&& work) {
  test::AllocationCounter counter;
  work();
  return counter.allocated();
}

std::string repeat(std::string_view unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t k = 0; k < times; ++k) out += unit;
  return out;
}

TEST(HostileMail, NestedAddressGroupsAreFlattenedPastTheFourthLevel) {
  struct Row {
    const char* name;
    std::string to;
    const char* read;
  } rows[] = {
      {"four levels, as they were", "a: b: c: d: u@x;;;;, v@y", "<u@x>;<v@y>"},
      {"six levels", "a: b: c: d: e: f: u@x;;;;;;, v@y", "<u@x>;<v@y>"},
      {"a member after the inner groups", "a: b: c: d: e: u@x; w@z;;;;, v@y", "<u@x>;<w@z>;<v@y>"},
      {"colons in quotes, comments and angles open nothing", "\"a:b:c:d:e\" <u@x>, (1:2:3:4:5) v@y, <@r:w@z>",
       "a:b:c:d:e<u@x>;<v@y>;<w@z>"},
      {"nor do colons in brackets",
       "Bo [mailto:b@x], Cy [mailto:c@x], Di [mailto:d@x], Ed [mailto:e@x], Flo [mailto:f@x]",
       "Bo [mailto:b@x]<>;Cy [mailto:c@x]<>;Di [mailto:d@x]<>;Ed [mailto:e@x]<>;Flo [mailto:f@x]<>"},
      {"a domain literal", "a: b: c: d: u@[1:2:3:4:5];;;;, v@y", "<u@[1:2:3:4:5]>;<v@y>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string raw = "To: " + r.to + "\r\nMessage-ID: <m@x>\r\nSubject: s\r\n\r\nbody\r\n";
    const std::optional<ParsedMessage> m = parse_message(raw);
    ASSERT_TRUE(m);
    EXPECT_EQ(mailboxes(m->to), r.read);
    EXPECT_EQ(m->subject, "s");
  }
}

// GMime's address parser recursed once per group: 50,000 overflowed the stack, on storing and on
// the sync's header read alike, also in a part's and an attached message's header.
TEST(HostileMail, DeeplyNestedGroupsDoNotOverflowTheStack) {
  const std::string field = "To: " + repeat("g: ", 200'000) + "u@e.example" + std::string(200'000, ';') + "\r\n";
  const std::string top = field + "Message-ID: <m@x>\r\nSubject: s\r\n\r\nbody\r\n";
  const std::optional<ParsedMessage> m = parse_message(top);
  ASSERT_TRUE(m);
  EXPECT_EQ(mailboxes(m->to), "<u@e.example>");
  EXPECT_EQ(read_message_id(top), "m@x");

  // GMime reads on from the next comma after an entry it cannot parse: an unclosed comment, angle
  // address or quoted string does not hide the groups after it.
  for (const char* start : {"(,", "<,", "\"a,"}) {
    SCOPED_TRACE(start);
    const std::string raw = "To: " + std::string(start) + field.substr(4) + "Message-ID: <m@x>\r\n\r\nbody\r\n";
    ASSERT_TRUE(parse_message(raw));
    EXPECT_EQ(read_message_id(raw), "m@x");
  }

  // GMime skips a line that is no field and reads the fields after it, Content-Type or not.
  for (const char* before : {"", "Content-Type: text/plain\r\nx\r\n", "Content-Type: text/plain\r\n--\r\n",
                             "Content-Type: text/plain\r\n:\r\n", "Content-Type: text/plain\r\na b c:\r\n"}) {
    SCOPED_TRACE(before);
    const std::string attached =
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nhello\r\n--b\r\n" + field +
        "Content-Type: message/rfc822\r\n\r\n" + before + field + "Subject: inner\r\n\r\nx\r\n--b--\r\n";
    const std::optional<ParsedMessage> outer = parse_message(attached);
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->subject, "s");
    ASSERT_FALSE(outer->text_body.empty());
    EXPECT_TRUE(outer->parts[outer->text_body[0]].text.starts_with("hello"));
  }
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

// Mail converted twice ends its lines in CR CR LF: one line end, not a line end and a blank line
// (which put From, To and Content-Type into the body). Bytes of a part that is not text keep
// every carriage return they had.
TEST(HostileMail, CrCrLfIsOneLineEndAndOtherPartsKeepTheirBytes) {
  const std::string binary = "a\rb\r\r\nc\r\nd\r";
  struct Row {
    const char* name;
    std::string raw;
    const char* from;
    const char* to;
    const char* html;
    const char* attachment;  // the first attachment's bytes
  } rows[] = {
      {"header and text",
       "Subject: s\r\r\nFrom: ann@x.org\r\r\nTo: bob@x.org\r\r\nContent-Type: text/html\r\r\n\r\r\n<p>hi</p>\r\r\n",
       "<ann@x.org>", "<bob@x.org>", "<p>hi</p>", ""},
      {"parts",
       "Subject: s\r\r\nFrom: ann@x.org\r\r\nTo: bob@x.org\r\r\nContent-Type: multipart/mixed; boundary=\"b "
       "1\"\r\r\n\r\r\n"
       "--b 1\r\r\nContent-Type: text/html\r\r\n\r\r\n<p>hi</p>\r\r\n--b 1\r\r\n"
       "Content-Type: application/octet-stream\r\r\nContent-Transfer-Encoding: binary\r\r\n\r\r\n" +
           binary + "\r\r\n--b 1--\r\r\n",
       "<ann@x.org>", "<bob@x.org>", "<p>hi</p>", "a\rb\r\r\nc\r\nd\r"},
      {"a lone CR before a boundary",
       "From: ann@x.org\rContent-Type: multipart/mixed; boundary=b\r\r--b\rContent-Type: image/png\r\r" + binary +
           "\r--b--\r",
       "<ann@x.org>", "", "", "a\rb\r\r\nc\r\nd\r"},
      {"CRLF mail with binary bytes",
       "From: ann@x.org\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
       "--b\r\nContent-Type: text/plain\r\n\r\nline\rnext\r\n--b\r\nContent-Type: application/zip\r\n\r\n" +
           binary + "\r\n--b--\r\n",
       "<ann@x.org>", "", "", "a\rb\r\r\nc\r\nd\r"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<ParsedMessage> m = parse_message(r.raw);
    ASSERT_TRUE(m);
    EXPECT_EQ(mailboxes(m->from), r.from);
    EXPECT_EQ(mailboxes(m->to), r.to);
    std::string html;
    for (size_t i : m->html_body) {
      if (m->parts[i].kind == BodyKind::Html) html += m->parts[i].text;
    }
    while (!html.empty() && (html.back() == '\r' || html.back() == '\n')) html.pop_back();
    EXPECT_EQ(html, r.html);
    EXPECT_EQ(m->attachments.empty() ? "" : m->attachment(0).content, r.attachment);
  }
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

// Readers of address lists kept a string (or a whole mailbox) per comma: a field of commas cost
// 30 to 70 times its size. What they allocate now is what they read out.
TEST(HostileMail, CommasCostNoMemoryPerComma) {
  const std::string commas(100'000, ',');
  EXPECT_LT(allocated_by([&] { EXPECT_TRUE(parse_address_list(commas).empty()); }), commas.size());
  const std::string raw = "To: " + commas + "\r\nFrom: a@x\r\n\r\nbody\r\n";
  const std::optional<ParsedMessage> m = parse_message(raw);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->to.empty());
  // Counted where the parser runs: in this process, as a reader runs it.
  EXPECT_LT(allocated_by([&] { EXPECT_TRUE(in_reader::parse_message(raw)->to.empty()); }), 4 * raw.size());
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

// GMime's decoder searched from every "=?" that opens no encoded word to the end of the value: a
// Subject of them cost its square. Past a fixed number in one field such an opening loses its "?";
// the text around them reads as before.
TEST(HostileMail, BrokenEncodedWordOpeningsPastTheLimitAreDisarmed) {
  const size_t limit = content_limits::kMaxBrokenEncodedWords;
  struct Row {
    const char* name;
    std::string subject;
    std::string read;
  } rows[] = {
      {"a few, as they were", repeat("x=?a?b? ", 3) + "end", "x=?a?b? x=?a?b? x=?a?b? end"},
      {"past the limit", repeat("=?a?b? ", limit + 2) + "end", repeat("=?a?b? ", limit) + "= a?b? = a?b? end"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<ParsedMessage> m = parse_message("Subject: " + r.subject + "\r\n\r\nbody\r\n");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->subject, r.read);
  }
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

std::string addresses(size_t from, size_t count) {
  std::string out;
  for (size_t k = from; k < from + count; ++k) out += (out.empty() ? "u" : ", u") + std::to_string(k) + "@e.example";
  return out;
}

// GMime builds an object of a few hundred bytes for every header field, part and address: a
// message of tiny ones cost 50 to 180 times its size. Past a ceiling the rest is left out before
// GMime reads it, the message still opens with what is kept, and the log says what went.
TEST(HostileMail, FieldsPartsAndAddressesPastTheirCeilingsAreLeftOut) {
  using namespace content_limits;
  const std::string multipart = "Subject: s\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  struct Row {
    const char* name;
    std::string raw;
    size_t headers;      // the message's own header fields
    size_t parts;        // at most
    size_t attachments;  // at most
    size_t to, cc;
    const char* body;  // the start of the text body
    bool logged;
  } rows[] = {
      {"an ordinary message", multipart + "--b\r\n\r\nhello\r\n--b\r\nContent-Type: image/png\r\n\r\nx\r\n--b--\r\n", 2,
       2, 1, 0, 0, "hello", false},
      {"header fields", "Subject: s\r\n" + repeat("X-F: v\r\n", kMaxHeaderFields + 100) + "\r\nhello\r\n",
       kMaxHeaderFields, 1, 0, 0, 0, "hello", true},
      // The body's Content-* fields are its part's too: the reader gives them twice.
      {"content fields", "Subject: s\r\n" + repeat("Content-X: v\r\n", kMaxHeaderFields + 100) + "\r\nhello\r\n",
       kMaxHeaderFields, 1, 0, 0, 0, "hello", true},
      {"tiny parts", multipart + "--b\r\n\r\nhello\r\n" + repeat("--b\r\n\r\nx\r\n", kMaxMimeParts + 100) + "--b--\r\n",
       2, kMaxMimeParts, 0, 0, 0, "hello", true},
      {"attached messages",
       multipart + "--b\r\n\r\nhello\r\n" +
           repeat("--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: s\r\n\r\nx\r\n", kMaxMimeParts) + "--b--\r\n",
       2, kMaxMimeParts, kMaxMimeParts / 2, 0, 0, "hello", true},
      // GMime reads on past a line that is no field, and goes by the last Content-Type.
      {"part fields after a line that is no field",
       multipart + "--b\r\n\r\nhello\r\n--b\r\nContent-Type: text/plain\r\nx\r\n" +
           repeat("X-F: v\r\n", kMaxHeaderFields + 100) + "\r\nx\r\n--b--\r\n",
       2, 2, 1, 0, 0, "hello", true},
      {"parts under a second Content-Type",
       "Subject: s\r\nContent-Type: text/plain\r\nContent-Type: multipart/mixed; "
       "boundary=b\r\n\r\n--b\r\n\r\nhello\r\n" +
           repeat("--b\r\n\r\n", kMaxMimeParts + 100) + "--b--\r\n",
       3, kMaxMimeParts, 0, 0, 0, "hello", true},
      {"multiparts nested under a second Content-Type",
       "Subject: s\r\n" +
           repeat("Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n", 1000) +
           "\r\nhello\r\n",
       3, 1, 0, 0, 0, "", true},
      // GMime refuses this field; the program's own reading of it keeps to the ceiling too, which
      // holds for all fields together.
      {"a field GMime refuses",
       "To: " + repeat("\"a\\\", ", kMaxAddresses + 100) + "\r\nCc: c@d.example\r\n\r\nhello\r\n", 2, 1, 0,
       kMaxAddresses, 0, "hello", true},
      {"addresses, counted over the whole message",
       "To: " + addresses(0, kMaxAddresses - 10) + "\r\nCc: " + addresses(kMaxAddresses, 20) + "\r\n\r\nhello\r\n", 2,
       1, 0, kMaxAddresses - 10, 10, "hello", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    testing::internal::CaptureStderr();
    const std::optional<ParsedMessage> m = parse_message(r.raw);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(m);
    // What the reader kept passes the program's check of its answer.
    EXPECT_EQ(m->read_failure, ReadFailure::None);
    EXPECT_EQ(m->headers.size(), r.headers);
    EXPECT_LE(m->parts.size(), r.parts);
    EXPECT_LE(m->attachments.size(), r.attachments);
    EXPECT_EQ(m->to.size(), r.to);
    EXPECT_EQ(m->cc.size(), r.cc);
    ASSERT_FALSE(m->text_body.empty());
    EXPECT_TRUE(m->parts[m->text_body[0]].text.starts_with(r.body));
    EXPECT_EQ(log.find("left out") != std::string::npos, r.logged) << log;
  }
}

// A field of one-letter ids gave a string for every two bytes; past the ceiling a reader keeps the
// first id (a thread's root) and the latest.
TEST(HostileMail, IdsPastTheirCeilingKeepTheFirstAndTheLatest) {
  using content_limits::kMaxMessageIds;
  std::string references;
  for (size_t k = 0; k < 5 * kMaxMessageIds + 7; ++k) references += "<" + std::to_string(k) + "@x> ";
  const std::optional<ParsedMessage> m =
      parse_message("Subject: s\r\nIn-Reply-To: " + repeat("a ", 5 * kMaxMessageIds) + "\r\nReferences: " + references +
                    "\r\n\r\nhello\r\n");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->read_failure, ReadFailure::None);
  EXPECT_EQ(m->in_reply_to.size(), kMaxMessageIds);
  ASSERT_EQ(m->references.size(), kMaxMessageIds);
  EXPECT_EQ(m->references.front(), "0@x");
  EXPECT_EQ(m->references[1], std::to_string(4 * kMaxMessageIds + 8) + "@x");
  EXPECT_EQ(m->references.back(), std::to_string(5 * kMaxMessageIds + 6) + "@x");
}

// An attached message holds its nested messages as bytes; those nested past the depth ceiling,
// which nothing reads, are left out of them.
TEST(HostileMail, MessagesNestedPastTheDepthCeilingAreLeftOut) {
  const std::string unit = "Content-Type: message/rfc822\r\n\r\n";
  const std::optional<ParsedMessage> m = parse_message(repeat(unit, 200) + "Subject: inner\r\n\r\nx\r\n");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->attachments.size(), 1u);
  const std::string& nested = m->attachment(0).content;
  EXPECT_TRUE(nested.starts_with(unit));
  EXPECT_LE(nested.size(), content_limits::kMaxMimeDepth * unit.size());
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

// A body line starting "--" (a signature's "-- ", the line above a quoted message) opens no
// header section for GMime, so the lines after it are text and reach the reader, the stored text
// and a reply's quote as they were written, however many colons or "=?" they hold.
TEST(HostileMail, FieldLikeLinesInTheBodyAreKeptAsWritten) {
  const std::string mailto_to =
      "To: Bo [mailto:bo@x.example], Cy [mailto:cy@x.example], Di [mailto:di@x.example], Ed "
      "[mailto:ed@x.example], Flo [mailto:flo@x.example]";
  const std::string quote = "Fine by me.\r\n\r\n-----Original Message-----\r\nFrom: Bo [mailto:bo@x.example]\r\n" +
                            mailto_to + "\r\nSubject: plan\r\n\r\nSee you.\r\n";
  const std::string colons = "To: desk: hours: 9:00-17:00: Mon-Fri: line: 2: ext: 3;;";
  const std::string signature = "Thanks.\r\n-- \r\nJo Roe\r\n" + colons + "\r\n";
  const std::string broken_words = "Subject: " + repeat("=?x ", content_limits::kMaxBrokenEncodedWords + 10);
  const std::string head = "From: Ann <ann@x.example>\r\nTo: me@x.example\r\nSubject: s\r\n";
  const std::string multipart = head + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n" + quote +
                                "--b\r\n\r\n" + signature + "--b--\r\n";
  // The line after a boundary line in a part's header: GMime has closed the multiparts there.
  const std::string own_close =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX-Mark: 1\r\n--b--\r\n" + colons + "\r\n\r\nx\r\n";
  const std::string outer_close =
      "Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\nContent-Type: multipart/mixed; "
      "boundary=b\r\n\r\n--b\r\nX-Mark: 1\r\n--a--\r\n" +
      colons + "\r\n\r\nx\r\n";
  // GMime goes by the last Content-Type.
  const std::string types =
      "Content-Type: multipart/mixed; boundary=c\r\nContent-Type: text/plain\r\n\r\n--c\r\n" + colons + "\r\n\r\nx\r\n";
  struct Row {
    const char* name;
    std::string raw;
    std::vector<std::string> lines;  // of the text, each to come back as written
    std::string attached;            // an attached message, to come back byte for byte
  } rows[] = {
      {"a quoted header", head + "Content-Type: text/plain\r\n\r\n" + quote, {mailto_to}},
      {"a signature", head + "\r\n" + signature, {colons}},
      {"broken encoded words under the quote line",
       head + "\r\n-----Original Message-----\r\n" + broken_words + "\r\n\r\nx\r\n",
       {broken_words}},
      {"both in parts", multipart, {mailto_to, colons}},
      {"a multipart named before the last Content-Type", head + types, {colons}},
      {"the same in a part",
       head + "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + types + "--b--\r\n",
       {colons}},
      {"after a multipart's close delimiter in its part's header",
       head + "Content-Type: message/rfc822\r\n\r\n" + own_close,
       {},
       own_close},
      {"after an outer multipart's", head + "Content-Type: message/rfc822\r\n\r\n" + outer_close, {}, outer_close},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::optional<ParsedMessage> m = parse_message(r.raw);
    ASSERT_TRUE(m);
    EXPECT_EQ(mailboxes(m->from), "Ann<ann@x.example>");
    const std::string stored = join_text_parts(*m);
    const std::string shown = render_body(*m, RenderMode::Display).html;
    const std::string quoted = render_body(*m, RenderMode::Compose).html;
    const std::string reply = prepare_reply(ComposeSource{1, 1, "inbox", "me@x.example", *m, quoted}, false).html;
    for (const std::string& line : r.lines) {
      EXPECT_NE(stored.find(line), std::string::npos) << line;
      EXPECT_NE(shown.find(escape_html(line)), std::string::npos) << line;
      EXPECT_NE(reply.find(escape_html(line)), std::string::npos) << line;
    }
    if (!r.attached.empty()) {
      ASSERT_EQ(m->attachments.size(), 1u);
      EXPECT_EQ(m->attachment(0).content, r.attached);
    }
  }
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

std::string list_of(size_t count, const std::function<std::string(size_t)>& entry) {
  std::string out;
  for (size_t k = 0; k < count; ++k) out += (k ? ", " : "") + entry(k);
  return out;
}

// GMime's address parser goes back to the entry after the next comma when an entry does not parse,
// and reads a name on across commas, so each such entry was read to the end of the field: 40,000
// took seconds. The rest of such a field is left out; the addresses before it, the other fields
// and the body are read as they were, and real lists, however long, are read whole.
TEST(HostileMail, AddressFieldsReadOverAndOverAreCut) {
  const std::string before = "Ann <ann@x.example>, bob@x.example, ";
  struct Row {
    const char* name;
    std::string to;
    size_t read;       // addresses in To; 0 when the field is cut
    const char* last;  // the last of them
  } rows[] = {
      {"unclosed comments", before + repeat(",a(,:", 40'000), 0, ""},
      {"commas in quotes", before + repeat("\":,:\" ", 40'000), 0, ""},
      {"names without a domain", before + repeat("a, ", 40'000), 0, ""},
      {"quoted last, first names",
       before + list_of(5000,
                        [](size_t k) {
                          return "\"Roe" + std::to_string(k) + ", Jane\" <jane.roe" + std::to_string(k) +
                                 "@corp.example>";
                        }),
       5002, "Roe4999, Jane<jane.roe4999@corp.example>"},
      {"a few hundred names without a domain",
       before + list_of(300, [](size_t k) { return "user" + std::to_string(k); }), 302, "<user299>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string raw =
        "From: f@x.example\r\nTo: " + r.to + "\r\nCc: carol@x.example\r\nSubject: s\r\n\r\nhello\r\n";
    testing::internal::CaptureStderr();
    const std::optional<ParsedMessage> m = parse_message(raw);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(m);
    EXPECT_EQ(mailboxes(m->from), "<f@x.example>");
    EXPECT_EQ(mailboxes(m->cc), "<carol@x.example>");
    EXPECT_EQ(m->subject, "s");
    ASSERT_FALSE(m->text_body.empty());
    EXPECT_TRUE(m->parts[m->text_body[0]].text.starts_with("hello"));
    ASSERT_GE(m->to.size(), 2u);
    EXPECT_EQ(mailboxes({m->to.begin(), m->to.begin() + 2}), "Ann<ann@x.example>;<bob@x.example>");
    if (r.read > 0) {
      EXPECT_EQ(m->to.size(), r.read);
      EXPECT_EQ(mailboxes({m->to.back()}), r.last);
    }
    EXPECT_EQ(log.find("address parser") != std::string::npos, r.read == 0) << log;
  }
}

}  // namespace
}  // namespace qs
