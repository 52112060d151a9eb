#include "content/linear_reading.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "content/limits.hpp"
#include "content/message_fixtures.hpp"
#include "content/mime.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

using test::fixture;
using test::mailboxes;

std::string header_list(const ParsedMessage& m) {
  std::string out;
  for (const MimeHeader& h : m.headers) {
    if (!out.empty()) out += '|';
    out += h.name + "=" + h.value;
  }
  return out;
}

struct SubjectCase {
  const char* name;
  std::string raw;
  std::optional<std::string> subject;
};

TEST(LinearReadingHeaders, SubjectsAreUnfoldedAndDecoded) {
  const SubjectCase cases[] = {
      {"words of several charsets, folded",
       "Subject: =?utf-8?q?Gr=C3=BC?=\r\n =?ISO-8859-1?Q?=DF?= und =?windows-1252?B?gA==?=\r\n\r\n", "Grüß und €"},
      {"unsupported charset kept as written", "Subject: =?koi8-r?b?8PLp9w==?= =?utf-8?q?x?=\n\n",
       "=?koi8-r?b?8PLp9w==?= x"},
      {"language suffix ignored", "Subject: =?UTF-8*de?Q?Hallo_Welt?=\n\n", "Hallo Welt"},
      {"character split across words", "Subject: =?utf-8?b?w6Q=?==?utf-8?b?w6Q=?=\n\n", "ää"},
      {"bytes of one character in two words", "Subject: =?utf-8?b?ww==?= =?utf-8?b?pA==?=\n\n", "ä"},
      {"text between words keeps its spaces", "Subject: a =?us-ascii?q?b?= c\n\n", "a b c"},
      {"missing base64 padding", "Subject: =?utf-8?b?w6Q?=\n\n", "ä"},
      {"malformed base64 kept", "Subject: =?utf-8?b?w!Q?= x\n\n", "=?utf-8?b?w!Q?= x"},
      {"unfinished word kept", "Subject: =?utf-8?q?abc\n\n", "=?utf-8?q?abc"},
      {"encoded NUL", "Subject: =?utf-8?q?a=00b?=\n\n", "a\uFFFDb"},
      {"raw Windows-1252", "Subject: Caf\xE9 \x80\n\n", "Café €"},
      {"raw UTF-8 stays", "Subject: Café\n\n", "Café"},
      {"last one wins", "Subject: one\nSubject:   two  \n\n", "two"},
      {"none", "From: a@example.org\n\n", std::nullopt},
  };
  for (const SubjectCase& c : cases) {
    EXPECT_EQ(read_header_section_linearly(c.raw).subject, c.subject) << c.name;
  }
}

struct AddressCase {
  const char* name;
  std::string raw;
  std::string from, to;
};

TEST(LinearReadingHeaders, AddressesAreReadLoosely) {
  const AddressCase cases[] = {
      {"name and address", "From: \"Ada Lovelace\" <ada@example.org>\nTo: bob@example.org\n\n",
       "Ada Lovelace<ada@example.org>", "<bob@example.org>"},
      {"encoded name holding a comma", "From: =?utf-8?q?Doe=2C_J=C3=B6rg?= <j@example.org>\n\n",
       "Doe, Jörg<j@example.org>", ""},
      {"quoted comma", "To: \"Smith, Carol\" <carol@example.org>, dave@example.org\n\n", "",
       "Smith, Carol<carol@example.org>;<dave@example.org>"},
      {"last From wins", "From: a@example.org\nFrom: b@example.org\n\n", "<b@example.org>", ""},
  };
  for (const AddressCase& c : cases) {
    const ParsedMessage m = read_header_section_linearly(c.raw);
    EXPECT_EQ(mailboxes(m.from), c.from) << c.name;
    EXPECT_EQ(mailboxes(m.to), c.to) << c.name;
  }
}

struct DateCase {
  const char* name;
  std::string value;
  std::optional<std::int64_t> date;
};

TEST(LinearReadingHeaders, DatesAreReadAsRfc5322WritesThem) {
  constexpr std::int64_t kTen = 1704103200;  // 2024-01-01 10:00:00 UTC
  const DateCase cases[] = {
      {"full", "Mon, 1 Jan 2024 10:00:00 +0000", kTen},
      {"no day name or seconds", "01 Jan 2024 10:00 +0000", kTen},
      {"negative offset", "Mon, 1 Jan 2024 10:00:00 -0500", kTen + 5 * 3600},
      {"offset with minutes", "1 Jan 2024 10:00:00 +0530", kTen - 5 * 3600 - 30 * 60},
      {"zone EDT", "1 Jan 2024 10:00:00 EDT", kTen + 4 * 3600},
      {"zone PST", "1 Jan 2024 10:00:00 pst", kTen + 8 * 3600},
      {"zone GMT", "1 Jan 2024 10:00:00 GMT", kTen},
      {"zone UT", "1 Jan 2024 10:00:00 UT", kTen},
      {"military zone is UTC", "1 Jan 2024 10:00:00 Z", kTen},
      {"two-digit year after 2000", "1 Jan 24 10:00:00 +0000", kTen},
      {"two-digit year before 2000", "1 Jan 99 10:00:00 +0000", 915184800},
      {"three-digit year", "1 Jan 124 10:00:00 +0000", kTen},
      {"comments", "Mon (x (nested)), 1 Jan 2024 10:00:00 +0000 (UTC)", kTen},
      {"zone written on the time", "1 Jan 2024 10:00:00+0000", kTen},
      {"leap second", "1 Jan 2024 10:00:60 +0000", kTen + 60},
      {"leap day", "29 Feb 2024 00:00:00 +0000", 1709164800},
      {"no leap day", "29 Feb 2023 00:00:00 +0000", std::nullopt},
      {"day past the month", "31 Apr 2024 10:00:00 +0000", std::nullopt},
      {"hour 25", "1 Jan 2024 25:00:00 +0000", std::nullopt},
      {"unknown month", "1 Foo 2024 10:00:00 +0000", std::nullopt},
      {"bad offset", "1 Jan 2024 10:00:00 +00x0", std::nullopt},
      {"words", "not a date at all", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const DateCase& c : cases) {
    EXPECT_EQ(read_header_section_linearly("Date: " + c.value + "\r\n\r\n").date, c.date) << c.name;
  }
  EXPECT_EQ(read_header_section_linearly("Subject: x\n\n").date, std::nullopt);
}

TEST(LinearReadingHeaders, IdsComeWithoutBracketsAndTheLastMessageIdWins) {
  const ParsedMessage m = read_header_section_linearly(
      "Message-ID: <first@example.org>\n"
      "In-Reply-To: <parent@example.org> (Ann's message of Monday)\n"
      "Message-ID: <second@example.org> <third@example.org>\n"
      "References: <r1@example.org>\n <r2@example.org>\t<r3@example.org>\n\n");
  EXPECT_EQ(m.message_id, "third@example.org");
  EXPECT_EQ(m.in_reply_to, std::vector<std::string>{"parent@example.org"});
  EXPECT_EQ(m.references, (std::vector<std::string>{"r1@example.org", "r2@example.org", "r3@example.org"}));
  EXPECT_EQ(read_header_section_linearly("Message-ID: bare@example.org\n\n").message_id, "bare@example.org");
}

struct SectionCase {
  const char* name;
  std::string raw;
  std::string headers;
};

TEST(LinearReadingHeaders, TheHeaderSectionIsFoundLineByLine) {
  const SectionCase cases[] = {
      {"CR LF", "A: 1\r\nB: 2\r\n\r\nC: 3\r\n", "A=1|B=2"},
      {"LF", "A: 1\nB: 2\n\nC: 3\n", "A=1|B=2"},
      {"lone CR", "A: 1\rB: 2\r\rC: 3\r", "A=1|B=2"},
      {"CR CR LF is one line end", "A: 1\r\r\nB: 2\r\r\n\r\r\nC: 3", "A=1|B=2"},
      {"no empty line at all", "A: 1\nB: 2", "A=1|B=2"},
      {"folded value", "A: one\r\n two\r\n\tthree\r\n\r\n", "A=one two\tthree"},
      {"mbox From line", "From sender@example.org Mon Jan  1 10:00:00 2024\nA: 1\n\n", "A=1"},
      {"byte order mark",
       "\xEF\xBB\xBF"
       "A: 1\n\n",
       "A=1"},
      {"garbage line skipped with its continuation", "A: 1\nnot a field\n more\nB: 2\n\n", "A=1|B=2"},
      {"continuation before any field", " stray\nA: 1\n\n", "A=1"},
      {"space before the colon", "A : 1\n\n", "A=1"},
      {"empty value", "A:\nB: 2\n\n", "A=|B=2"},
      {"NUL in a value", std::string("A: x\0y\n\n", 8), "A=x\xEF\xBF\xBDy"},
      {"empty input", "", ""},
  };
  for (const SectionCase& c : cases) {
    const ParsedMessage m = read_header_section_linearly(c.raw);
    EXPECT_EQ(header_list(m), c.headers) << c.name;
    EXPECT_TRUE(m.parts.empty() && m.text_body.empty() && m.html_body.empty() && m.attachments.empty()) << c.name;
  }
}

TEST(LinearReadingHeaders, FieldsAndAddressesStopAtTheirCeilings) {
  std::string raw;
  for (size_t i = 0; i < content_limits::kMaxHeaderFields; ++i) raw += "X: y\n";
  raw += "Subject: past the ceiling\n\n";
  const ParsedMessage fields = read_header_section_linearly(raw);
  EXPECT_EQ(fields.headers.size(), content_limits::kMaxHeaderFields);
  EXPECT_EQ(fields.subject, std::nullopt);

  std::string list;
  for (size_t i = 0; i < content_limits::kMaxAddresses * 3 / 4; ++i) list += "a@example.org,";
  const ParsedMessage addresses = read_header_section_linearly("To: " + list + "\nCc: " + list + "\n\n");
  EXPECT_EQ(addresses.to.size(), content_limits::kMaxAddresses * 3 / 4);
  EXPECT_EQ(addresses.to.size() + addresses.cc.size(), content_limits::kMaxAddresses);
}

struct AgreementCase {
  const char* file;
  bool addresses;  // false where GMime reads groups or escapes that the loose reading does not
};

// On ordinary mail the fallback must show what the reader would have shown.
TEST(LinearReadingHeaders, AgreesWithTheFullParserOnOrdinaryMail) {
  const AgreementCase cases[] = {
      {"mime_simple.eml", true},      {"mime_alternative.eml", true},
      {"mime_related.eml", true},     {"mime_split_encoded_words.eml", true},
      {"mime_groups_ids.eml", false}, {"reply_quoted.eml", false},
  };
  for (const AgreementCase& c : cases) {
    const std::string raw = fixture(c.file);
    const std::optional<ParsedMessage> full = parse_message(raw);
    ASSERT_TRUE(full) << c.file;
    const ParsedMessage linear = read_header_section_linearly(raw);
    EXPECT_EQ(linear.subject, full->subject) << c.file;
    EXPECT_EQ(linear.date, full->date) << c.file;
    EXPECT_EQ(linear.message_id, full->message_id) << c.file;
    EXPECT_EQ(linear.in_reply_to, full->in_reply_to) << c.file;
    EXPECT_EQ(linear.references, full->references) << c.file;
    if (!c.addresses) continue;
    EXPECT_EQ(mailboxes(linear.from), mailboxes(full->from)) << c.file;
    EXPECT_EQ(mailboxes(linear.to), mailboxes(full->to)) << c.file;
    EXPECT_EQ(mailboxes(linear.cc), mailboxes(full->cc)) << c.file;
  }
}

struct StripCase {
  const char* name;
  std::string html;
  std::string text;
  size_t max_bytes = SIZE_MAX;
};

TEST(LinearReadingHtml, TagsGoAndTextStays) {
  const StripCase cases[] = {
      {"script and style dropped", "a<script>x<y</SCRIPT >b<style>p{}</style >c", "abc"},
      {"end tag needs the whole name", "a<script>x</scripts>y</script>b", "ab"},
      {"unclosed script runs to the end", "a<script>x", "a"},
      {"head and title dropped", "<html><head><title>T</title><meta x></head><body>b</body>", "b"},
      {"head ends at the body", "<head><title>T</title><body>b", "b"},
      {"comments dropped", "a<!-- <p>x</p> -->b<!-- unclosed", "ab"},
      {"declarations dropped", "<!DOCTYPE html><?xml x?>a", "a"},
      {"quoted > inside a tag", "<a title=\"x>y\" href='>'>link</a>", "link"},
      {"stray apostrophe in a tag", "<p class=x don't>text</p>", "text"},
      {"< that starts no tag", "a < b << 1<2 >", "a < b << 1<2 >"},
      {"unclosed tag runs to the end", "a<b c=\"d>e", "a"},
  };
  for (const StripCase& c : cases) EXPECT_EQ(strip_tags_linearly(c.html, c.max_bytes), c.text) << c.name;
}

TEST(LinearReadingHtml, CharacterReferencesAreDecoded) {
  const StripCase cases[] = {
      {"named", "&lt;a&gt; &amp; &quot;q&quot; &apos;&copy;&hellip;&euro;", "<a> & \"q\" '©…€"},
      {"no-break space is space", "a&nbsp;&nbsp;b", "a b"},
      {"numeric", "&#65;&#x42;&#X43;&#8364;&#x1F600;", "ABC€😀"},
      {"without semicolon", "&amp &lt3 &#65x", "& <3 Ax"},
      {"invalid code points", "&#0;&#xD800;&#x110000;&#99999999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"Windows-1252 range", "it&#146;s", "it’s"},
      {"unknown kept", "&bogus; &copy &#; &#x; & a", "&bogus; &copy &#; &#x; & a"},
  };
  for (const StripCase& c : cases) EXPECT_EQ(strip_tags_linearly(c.html, c.max_bytes), c.text) << c.name;
}

TEST(LinearReadingHtml, BlocksBecomeLinesAndWhiteSpaceCollapses) {
  const StripCase cases[] = {
      {"paragraphs", "<p>a</p><p>b</p>", "a\nb"},
      {"br counts, one empty line at most", "a<br>b<br><br>c<br><br><br><br>d", "a\nb\n\nc\n\nd"},
      {"list items", "<ul><li>x<li>y</ul>", "x\ny"},
      {"headings and rules", "<h1>T</h1>body<hr>end", "T\nbody\nend"},
      {"table cells", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "a b\nc"},
      {"white space runs", "  a \n\t b  c\r\n", "a b c"},
      {"no leading or trailing breaks", "<div><br><p>a</p><br></div>", "a"},
      {"inline tags join", "a<b>b</b><i> c</i>", "ab c"},
      {"invalid UTF-8 repaired",
       "a\xFF"
       "b",
       "a\uFFFDb"},
  };
  for (const StripCase& c : cases) EXPECT_EQ(strip_tags_linearly(c.html, c.max_bytes), c.text) << c.name;
}

TEST(LinearReadingHtml, TheCutFallsOnACharacterBoundary) {
  const StripCase cases[] = {
      {"inside a two-byte character", "hé", "h", 2},
      {"after it", "hé", "hé", 3},
      {"nothing", "abc", "", 0},
      {"no trailing space", "a b", "a", 2},
      {"no trailing line break", "<p>a</p><p>b</p>", "a", 2},
      {"inside a reference", "a&euro;", "a", 3},
  };
  for (const StripCase& c : cases) EXPECT_EQ(strip_tags_linearly(c.html, c.max_bytes), c.text) << c.name;
}

std::string repeated(std::string_view piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// Inputs that make a parser that searches again from each position quadratic; only the output is
// checked.
TEST(LinearReadingHtml, HostileInputGivesTheRightText) {
  constexpr size_t kMiB = 1 << 20;
  const StripCase cases[] = {
      {"unclosed quoted attributes", repeated("<a b=\"", kMiB), ""},
      {"lone opening brackets", repeated("<", kMiB), repeated("<", kMiB)},
      {"reference openings", repeated("&#", kMiB), repeated("&#", kMiB)},
      {"unclosed scripts", repeated("<script>", kMiB), ""},
      {"comment openings", repeated("<!--", kMiB), ""},
      {"end tags that almost close", "<style>" + repeated("</styl", kMiB) + "</style>x", "x"},
      {"blocks only", repeated("<p><br>", kMiB), ""},
      {"cut output", repeated("a&amp;", kMiB), repeated("a&", 2000), 2000},
  };
  for (const StripCase& c : cases) {
    const std::string text = strip_tags_linearly(c.html, c.max_bytes);
    EXPECT_TRUE(text == c.text) << c.name << ": " << text.size() << " bytes, starting " << text.substr(0, 40);
  }
}

TEST(LinearReadingHtml, RandomBytesGiveValidBoundedText) {
  std::mt19937 rng(7);
  const std::string alphabet = "<>&#;x/=\"' \n\xC3\xA9\xFFpscript";
  for (int round = 0; round < 200; ++round) {
    std::string html;
    for (int i = 0; i < 300; ++i) html += alphabet[rng() % alphabet.size()];
    const size_t max_bytes = rng() % 200;
    const std::string text = strip_tags_linearly(html, max_bytes);
    EXPECT_TRUE(is_valid_utf8(text)) << html;
    EXPECT_LE(text.size(), max_bytes) << html;
    EXPECT_EQ(text, std::string(trim_unicode(text))) << html;
  }
}

}  // namespace
}  // namespace qs
