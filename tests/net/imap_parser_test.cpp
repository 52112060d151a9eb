#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "net/imap/parser.hpp"
#include "net/imap/response.hpp"

namespace qs::imap {
namespace {

using State = ParseResult::State;

struct GoodCase {
  const char* name;
  std::string wire;
  std::function<void(const Response&)> check;
};

std::vector<GoodCase> good_cases() {
  return {
      {"dovecot_greeting",
       "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN] "
       "Dovecot (Debian) ready.\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.kind, ResponseKind::Untagged);
         EXPECT_EQ(r.status, Status::Ok);
         ASSERT_TRUE(r.text.code);
         EXPECT_EQ(r.text.code->name, "CAPABILITY");
         EXPECT_EQ(r.text.code->args, "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN");
         EXPECT_EQ(r.text.text, "Dovecot (Debian) ready.");
       }},
      {"capability", "* CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS AUTH=PLAIN\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.data, DataKind::Capability);
         EXPECT_EQ(r.atoms, (std::vector<std::string>{"IMAP4rev1", "IDLE", "MOVE", "UIDPLUS", "AUTH=PLAIN"}));
       }},
      {"list_special_use", "* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.data, DataKind::List);
         EXPECT_EQ(r.mailbox.attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Sent"}));
         EXPECT_EQ(r.mailbox.delimiter, "/");
         EXPECT_EQ(r.mailbox.name, "Sent");
       }},
      {"list_nil_delimiter_quoted_name", "* LIST (\\Noselect) NIL \"Public Folders\"\r\n",
       [](const Response& r) {
         EXPECT_FALSE(r.mailbox.delimiter);
         EXPECT_EQ(r.mailbox.name, "Public Folders");
       }},
      {"list_literal_name", "* LIST () \".\" {14}\r\nINBOX.Caf&AOk-\r\n",
       [](const Response& r) {
         EXPECT_TRUE(r.mailbox.attributes.empty());
         EXPECT_EQ(r.mailbox.delimiter, ".");
         EXPECT_EQ(r.mailbox.name, "INBOX.Caf&AOk-");
       }},
      {"list_backslash_delimiter_and_extended_data",
       "* LIST (\\HasChildren) \"\\\\\" \"Work\\\\Sub\" (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.mailbox.delimiter, "\\");
         EXPECT_EQ(r.mailbox.name, "Work\\Sub");
       }},
      {"exists", "* 23 EXISTS\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.data, DataKind::Exists);
         EXPECT_EQ(r.number, 23u);
       }},
      {"lower_case_keyword_and_bare_lf", "* 4 exists\n",
       [](const Response& r) {
         EXPECT_EQ(r.data, DataKind::Exists);
         EXPECT_EQ(r.number, 4u);
       }},
      {"expunge", "* 3 EXPUNGE\r\n", [](const Response& r) { EXPECT_EQ(r.data, DataKind::Expunge); }},
      {"uidvalidity", "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n",
       [](const Response& r) {
         ASSERT_TRUE(r.text.code);
         EXPECT_EQ(r.text.code->name, "UIDVALIDITY");
         EXPECT_EQ(r.text.code->args, "3857529045");
       }},
      {"permanentflags_with_star", "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n",
       [](const Response& r) { EXPECT_EQ(r.text.code->args, "(\\Deleted \\Seen \\*)"); }},
      {"flags", "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Forwarded)\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.data, DataKind::Flags);
         EXPECT_EQ(r.atoms.size(), 6u);
         EXPECT_EQ(r.atoms[5], "$Forwarded");
       }},
      {"fetch_flags_size", "* 12 FETCH (UID 4827313 FLAGS (\\Seen \\Answered) RFC822.SIZE 44827)\r\n",
       [](const Response& r) {
         ASSERT_EQ(r.data, DataKind::Fetch);
         EXPECT_EQ(r.fetch.seq, 12u);
         EXPECT_EQ(r.fetch.uid, 4827313u);
         EXPECT_EQ(*r.fetch.flags, (std::vector<std::string>{"\\Seen", "\\Answered"}));
         EXPECT_EQ(r.fetch.size, 44827u);
       }},
      {"fetch_any_order_odd_spacing", "* 1 FETCH ( RFC822.SIZE 5  FLAGS ( ) uid 7 )  \r\n",
       [](const Response& r) {
         EXPECT_EQ(r.fetch.uid, 7u);
         ASSERT_TRUE(r.fetch.flags);
         EXPECT_TRUE(r.fetch.flags->empty());
         EXPECT_EQ(r.fetch.size, 5u);
       }},
      {"fetch_body_literal_then_more_items",
       "* 2 FETCH (UID 9 INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" BODY[] {12}\r\nHi\r\n\r\nbody\r\n FLAGS "
       "(\\Seen))\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.fetch.uid, 9u);
         EXPECT_EQ(r.fetch.internal_date, "17-Jul-1996 02:44:25 -0700");
         ASSERT_TRUE(r.fetch.body());
         EXPECT_EQ(*r.fetch.body(), "Hi\r\n\r\nbody\r\n");
         EXPECT_EQ(r.fetch.flags->size(), 1u);
       }},
      {"fetch_literal_holding_parens_and_tag_text", "* 3 FETCH (BODY[] {19}\r\na1 OK ) (\r\n* BYE \r\n UID 4)\r\n",
       [](const Response& r) {
         EXPECT_EQ(*r.fetch.body(), "a1 OK ) (\r\n* BYE \r\n");
         EXPECT_EQ(r.fetch.uid, 4u);
       }},
      {"fetch_header_fields",
       "* 3 FETCH (UID 10 BODY[HEADER.FIELDS (MESSAGE-ID)] {23}\r\nMessage-ID: <a@b.c>\r\n\r\n)\r\n",
       [](const Response& r) {
         ASSERT_TRUE(r.fetch.header());
         EXPECT_EQ(*r.fetch.header(), "Message-ID: <a@b.c>\r\n\r\n");
         EXPECT_FALSE(r.fetch.body());
       }},
      {"fetch_rfc822", "* 4 FETCH (RFC822 {5}\r\nhello UID 11)\r\n",
       [](const Response& r) {
         EXPECT_EQ(*r.fetch.body(), "hello");
         EXPECT_EQ(r.fetch.uid, 11u);
       }},
      {"fetch_quoted_body_and_nil_body", "* 5 FETCH (UID 12 BODY[] NIL BODY[HEADER] \"X: y\")\r\n",
       [](const Response& r) {
         EXPECT_FALSE(r.fetch.body());
         EXPECT_EQ(*r.fetch.header(), "X: y");
       }},
      {"fetch_partial_is_not_the_whole_body", "* 7 FETCH (BODY[]<0> {3}\r\nabc)\r\n",
       [](const Response& r) {
         ASSERT_EQ(r.fetch.sections.size(), 1u);
         EXPECT_EQ(r.fetch.sections[0].origin, 0u);
         EXPECT_FALSE(r.fetch.body());
       }},
      {"fetch_skips_unused_items",
       "* 6 FETCH (ENVELOPE (\"date\" {3}\r\nabc ((NIL NIL \"a\" \"b.c\")) NIL) UID 13 MODSEQ (12345) "
       "X-GM-LABELS (\\Inbox \"a b\") BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 3 "
       "1))\r\n",
       [](const Response& r) { EXPECT_EQ(r.fetch.uid, 13u); }},
      {"search", "* SEARCH 2 84 882\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.data, DataKind::Search);
         EXPECT_EQ(r.numbers, (std::vector<std::uint32_t>{2, 84, 882}));
       }},
      {"search_empty", "* SEARCH\r\n", [](const Response& r) { EXPECT_TRUE(r.numbers.empty()); }},
      {"bye", "* BYE Server shutting down\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.status, Status::Bye);
         EXPECT_EQ(r.text.text, "Server shutting down");
       }},
      {"continuation_with_text", "+ Ready for literal data\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.kind, ResponseKind::Continuation);
         EXPECT_EQ(r.text.text, "Ready for literal data");
       }},
      {"continuation_bare", "+\r\n", [](const Response& r) { EXPECT_EQ(r.kind, ResponseKind::Continuation); }},
      {"tagged_no_with_code", "a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.kind, ResponseKind::Tagged);
         EXPECT_EQ(r.tag, "a1");
         EXPECT_EQ(r.status, Status::No);
         EXPECT_EQ(r.text.code->name, "AUTHENTICATIONFAILED");
         EXPECT_EQ(r.text.text, "Authentication failed.");
       }},
      {"tagged_bad", "a22 BAD Error in IMAP command\r\n", [](const Response& r) { EXPECT_EQ(r.status, Status::Bad); }},
      {"tagged_ok_without_text", "a5 ok\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.status, Status::Ok);
         EXPECT_EQ(r.text.text, "");
       }},
      {"other_data_with_literal", "* ID (\"name\" {7}\r\nDovecot)\r\n",
       [](const Response& r) {
         EXPECT_EQ(r.data, DataKind::Other);
         EXPECT_EQ(r.other_name, "ID");
       }},
      {"status_data", "* STATUS blurdybloop (MESSAGES 231 UIDNEXT 44292)\r\n",
       [](const Response& r) { EXPECT_EQ(r.other_name, "STATUS"); }},
      {"numbered_unknown", "* 7 XFOO bar\r\n", [](const Response& r) { EXPECT_EQ(r.other_name, "XFOO"); }},
  };
}

TEST(ImapParser, ReadsRecordedAnswers) {
  for (const auto& c : good_cases()) {
    SCOPED_TRACE(c.name);
    auto r = parse_response(c.wire);
    ASSERT_EQ(r.state, State::Complete) << r.error;
    EXPECT_EQ(r.consumed, c.wire.size());
    c.check(r.response);
  }
}

// The streaming reader relies on this: every strict prefix of a response asks for more bytes and
// is never taken as complete or as malformed.
TEST(ImapParser, EveryPrefixNeedsMore) {
  for (const auto& c : good_cases()) {
    SCOPED_TRACE(c.name);
    for (size_t n = 0; n < c.wire.size(); ++n) {
      auto r = parse_response(std::string_view(c.wire).substr(0, n));
      ASSERT_EQ(r.state, State::NeedMore) << "prefix of " << n << " bytes: " << r.error;
    }
  }
}

// Serves a wire text as a connection does: a line at a time, a literal's bytes when asked.
struct WireSource : ResponseSource {
  explicit WireSource(std::string w) : wire(std::move(w)) {}
  void read_line(std::string& out) override {
    size_t nl = wire.find('\n', pos);
    if (nl == std::string::npos) throw std::runtime_error("read past the answer");
    out.append(wire.substr(pos, nl + 1 - pos));
    pos = nl + 1;
  }
  void read_literal(std::uint64_t n, std::string& out) override {
    if (n > wire.size() - pos) throw std::runtime_error("read past the answer");
    out.append(wire.substr(pos, n));
    pos += n;
    literal_bytes += n;
  }
  std::string wire;
  size_t pos = 0;
  size_t literal_bytes = 0;
};

// Read from a connection, a response is parsed once as it arrives: each byte is asked for once,
// the lines kept are the response without its literals, and the result is what the buffer gives.
TEST(ImapParser, ReadsFromAConnectionInOnePass) {
  for (const auto& c : good_cases()) {
    SCOPED_TRACE(c.name);
    WireSource source(c.wire + "a1 OK next\r\n");
    std::string lines;
    auto r = read_response(source, lines);
    ASSERT_EQ(r.state, State::Complete) << r.error;
    EXPECT_EQ(source.pos, c.wire.size());
    EXPECT_EQ(r.consumed, lines.size());
    EXPECT_EQ(lines.size() + source.literal_bytes, c.wire.size());
    c.check(r.response);
  }
  // A malformed line leaves the connection after it, in step for the next response.
  WireSource source("* 1 FETCH (BODY[] {3}\r\nabc UID x)\r\na1 OK done\r\n");
  std::string lines;
  EXPECT_EQ(read_response(source, lines).state, State::Malformed);
  EXPECT_EQ(source.wire.substr(source.pos), "a1 OK done\r\n");
  EXPECT_EQ(lines, "* 1 FETCH (BODY[] {3}\r\n UID x)\r\n");
}

TEST(ImapParser, StopsAtTheEndOfTheFirstResponse) {
  std::string two = "* 1 FETCH (UID 5 BODY[] {4}\r\nab\r\n)\r\na1 OK done\r\n";
  auto r = parse_response(two);
  ASSERT_EQ(r.state, State::Complete);
  EXPECT_EQ(two.substr(r.consumed), "a1 OK done\r\n");
}

TEST(ImapParser, SaysHowManyLiteralBytesAreMissing) {
  auto r = parse_response("* 1 FETCH (BODY[] {10}\r\nabc");
  ASSERT_EQ(r.state, State::NeedMore);
  EXPECT_EQ(r.need, 7u);
  // A literal far larger than the buffer is still "need more", not an error.
  r = parse_response("* 1 FETCH (BODY[] {18446744073709551615}\r\n");
  EXPECT_EQ(r.state, State::NeedMore);
}

TEST(ImapParser, RefusesMalformedAnswers) {
  struct Case {
    const char* name;
    std::string wire;
  } cases[] = {
      {"empty_line", "\r\n"},
      {"uid_not_a_number", "* 1 FETCH (UID x)\r\n"},
      {"uid_over_32_bits", "* 1 FETCH (UID 4294967296)\r\n"},
      {"unknown_tagged_status", "a1 MAYBE later\r\n"},
      {"tagged_preauth", "a1 PREAUTH hello\r\n"},
      {"unclosed_fetch", "* 1 FETCH (UID 5\r\n"},
      {"unclosed_flag_list", "* LIST (\\Noselect \"/\" x\r\n"},
      {"cr_in_quoted", "* LIST () \"/\" \"ab\rc\"\r\n"},
      {"bare_cr_in_text", "a1 OK a\rb\r\n"},
      {"nested_too_deep", "* 1 FETCH (X " + std::string(100, '(') + std::string(100, ')') + ")\r\n"},
      {"space_before_tag", " a1 OK\r\n"},
      {"literal_without_crlf", "* 1 FETCH (BODY[] {3}abc)\r\n"},
      {"number_overflow", "* 99999999999999999999999 EXISTS\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_response(c.wire).state, State::Malformed);
  }
}

TEST(ImapParser, InternalDates) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> unix;
  } cases[] = {
      {"17-Jul-1996 02:44:25 -0700", 837596665},      {" 1-Jan-2024 00:00:00 +0000", 1704067200},
      {"01-jan-2024 01:00:00 +0100", 1704067200},     {"29-Feb-2024 12:30:00 +0530", 1709190000},
      {"1-Jan-2024 00:00:00 +0000", 1704067200},      {"32-Jan-2024 00:00:00 +0000", std::nullopt},
      {"01-Foo-2024 00:00:00 +0000", std::nullopt},   {"01-Jan-2024 00:00:00", std::nullopt},
      {"01-Jan-2024 00:00:00 +0000 x", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_internal_date(c.text), c.unix);
  }
}

// Which source UIDs a COPY or MOVE took along; a set that names billions stays a few ranges.
TEST(ImapParser, CopyUid) {
  struct Case {
    const char* args;
    std::vector<std::uint32_t> named;  // of 1..9, the sources named
  } cases[] = {
      {"9 1 4", {1}},
      {"9 1:3,7 4:7", {1, 2, 3, 7}},
      {"9 5:3 4:6", {3, 4, 5}},
      {"9 2:4294967295 10:4294967295", {2, 3, 4, 5, 6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const std::optional<CopyUid> got = read_copyuid(ResponseCode{"COPYUID", c.args});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->uidvalidity, 9u);
    std::vector<std::uint32_t> named;
    for (std::uint32_t uid = 1; uid <= 9; ++uid)
      if (got->source.contains(uid)) named.push_back(uid);
    EXPECT_EQ(named, c.named);
  }
  for (const char* bad :
       {"", "9", "9 1", "9 1 x", "9 1,,2 1", "9 0 1", "9 1: 1", "x 1 1", "9 1 2 3", "9 99999999999 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_copyuid(ResponseCode{"COPYUID", bad}));
  }
  EXPECT_FALSE(read_copyuid(ResponseCode{"APPENDUID", "9 1"}));
}

}  // namespace
}  // namespace qs::imap
