// Subjects, the quote date, the quote and forward blocks, reply recipients, thread ids and the JSON
// form of a prepared draft.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include "content/address_list.hpp"
#include "content/reply.hpp"
#include "content/unicode_lower.hpp"
#include "util/json_write.hpp"

namespace qs {
namespace {

// Runs the test body in a fixed time zone (a POSIX TZ string, no zone database needed).
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    if (const char* old = ::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

struct SubjectCase {
  const char* name;
  const char* subject;
  const char* reply;
  const char* forward;
};

TEST(ReplySubject, PrefixesAreStrippedOnlyOfTheirOwnKind) {
  const SubjectCase cases[] = {
      {"three reply prefixes in mixed case", "RE: re:Re:  hello", "Re: hello", "Fwd: RE: re:Re:  hello"},
      {"forward prefix after a reply prefix stays", "Re: Fwd: news", "Re: Fwd: news", "Fwd: Re: Fwd: news"},
      {"empty subject", "", "Re: ", "Fwd: "},
      {"white space only", " \t ", "Re: ", "Fwd: "},
      {"re without colon is no prefix", "re hello", "Re: re hello", "Fwd: re hello"},
      {"subject trimmed", "  Re:   spaced out \r\n", "Re: spaced out", "Fwd: Re:   spaced out"},
      {"both forward prefixes in any case and order", "FW: fwd:Fw: x", "Re: FW: fwd:Fw: x", "Fwd: x"},
      {"fwd then fw", "Fwd: FW: report", "Re: Fwd: FW: report", "Fwd: report"},
      {"only a forward prefix", "FWD:", "Re: FWD:", "Fwd: "},
      {"only a reply prefix", "rE:", "Re: ", "Fwd: rE:"},
      {"unicode white space around prefixes", "\xC2\xA0Re:\xE3\x80\x80x", "Re: x", "Fwd: Re:\xE3\x80\x80x"},
      {"word starting like a prefix", "Reminder: renew", "Re: Reminder: renew", "Fwd: Reminder: renew"},
      {"non-ASCII text after the prefix",
       "RE: \xC3\x9C"
       "bersicht",
       "Re: \xC3\x9C"
       "bersicht",
       "Fwd: RE: \xC3\x9C"
       "bersicht"},
      {"fw: inside a word is not removed", "Fwdx", "Re: Fwdx", "Fwd: Fwdx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply_subject(c.subject), c.reply) << c.name;
    EXPECT_EQ(forward_subject(c.subject), c.forward) << c.name;
  }
}

TEST(ReplySubject, LongChainOfPrefixesIsStrippedWhole) {
  std::string subject;
  for (int i = 0; i < 20000; ++i) subject += i % 2 ? "RE: " : "re:";
  EXPECT_EQ(reply_subject(subject + "end"), "Re: end");
}

TEST(ReplySubject, StripWithCallersPrefixesFirstMatchWins) {
  const std::string_view prefixes[] = {"fw:", "fwd:"};
  // "fwd:" is never tried for "Fwd:" since "fw:" does not match it; order only decides among matches.
  EXPECT_EQ(strip_subject_prefixes(" Fw: Fwd: a", prefixes), "a");
  EXPECT_EQ(strip_subject_prefixes("a", {}), "a");
}

TEST(UnicodeLower, FullMappingIndependentOfLocale) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"ascii", "MiXeD@Example.ORG", "mixed@example.org"},
      {"latin", "J\xC3\x96RG", "j\xC3\xB6rg"},  // JÖRG
      {"dotted capital I",
       "\xC4\xB0"
       "X",
       "i\xCC\x87x"},                                                             // İX → i̇x
      {"final sigma", "\xCE\x9F\xCE\xA3 \xCE\xA3", "\xCE\xBF\xCF\x82 \xCF\x83"},  // ΟΣ Σ → ος σ
      {"sigma inside a word", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},            // ΣΑ → σα
      {"invalid bytes", "A\xFF", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_unicode(c.in), c.out) << c.name;
}

struct DateCase {
  const char* name;
  const char* tz;
  std::int64_t t;
  const char* text;
};

TEST(QuoteDate, LocalTimeInFixedEnglishForm) {
  const DateCase cases[] = {
      {"epoch in UTC", "UTC0", 0, "Thu, 1 Jan 1970 at 00:00"},
      {"epoch east of UTC", "IST-5:30", 0, "Thu, 1 Jan 1970 at 05:30"},
      {"epoch west of UTC is the day before", "EST5", 0, "Wed, 31 Dec 1969 at 19:00"},
      {"single-digit day, padded hour", "UTC0", 1709456700, "Sun, 3 Mar 2024 at 09:05"},
      {"before the epoch", "UTC0", -86401, "Tue, 30 Dec 1969 at 23:59"},
      {"year 0", "UTC0", -62167219200, "Sat, 1 Jan 0000 at 00:00"},
      {"year before 0 carries a sign", "UTC0", -62167219201, "Fri, 31 Dec -0001 at 23:59"},
      {"year after 9999 carries a sign", "UTC0", 253402300800, "Sat, 1 Jan +10000 at 00:00"},
      {"last day of the calendar", "UTC0", 8210298326400 + 86399, "Tue, 31 Dec +262143 at 23:59"},
      {"first day of the calendar", "UTC0", -8334632851200, "Tue, 1 Jan -262144 at 00:00"},
      {"after the last day", "UTC0", 8210298326400 + 86400, ""},
      {"before the first day", "UTC0", -8334632851200 - 1, ""},
      {"largest time", "UTC0", INT64_MAX, ""},
      {"smallest time", "UTC0", INT64_MIN, ""},
  };
  for (const auto& c : cases) {
    TimeZone zone(c.tz);
    EXPECT_EQ(format_quote_date(c.t), c.text) << c.name;
  }
}

TEST(ReplyText, NarrowEscapeLeavesQuotes) {
  const std::pair<const char*, const char*> cases[] = {
      {"a&b<c>\"d'", "a&amp;b&lt;c&gt;\"d'"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
      {"plain \xC3\xA9", "plain \xC3\xA9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_html_text(in), out) << in;
}

TEST(ReplyText, MailboxWithAndWithoutName) {
  EXPECT_EQ(format_mailbox({"Ann", "ann@x.org"}), "Ann <ann@x.org>");
  EXPECT_EQ(format_mailbox({"", "ann@x.org"}), "ann@x.org");
  EXPECT_EQ(format_mailbox({"Ann", ""}), "Ann <>");
}

constexpr const char* kQuoteHead = "<div><br></div><div><br></div><div>On ";
constexpr const char* kQuoteTail =
    " wrote:</div><blockquote type=\"cite\" style=\"margin:0 0 0 0.8ex;border-left:2px solid #d8cfc4;"
    "padding-left:1.2ex\"><p>Hi &amp; bye</p></blockquote><div><br></div>";

TEST(ReplyQuote, ExactBlockWithEscapedSender) {
  TimeZone zone("UTC0");
  struct Case {
    const char* name;
    std::vector<Mailbox> from;
    std::int64_t date;
    std::string expected;
  } cases[] = {
      {"name with <, & and a double quote",
       {{"Ann \"The <Boss>\" & Co", "ann@x.org"}},
       1709456700,
       std::string(kQuoteHead) + "Sun, 3 Mar 2024 at 09:05, Ann \"The &lt;Boss&gt;\" &amp; Co &lt;ann@x.org&gt;" +
           kQuoteTail},
      {"bare address",
       {{"", "ann@x.org"}, {"Other", "o@x.org"}},
       0,
       std::string(kQuoteHead) + "Thu, 1 Jan 1970 at 00:00, ann@x.org" + kQuoteTail},
      {"no sender", {}, 0, std::string(kQuoteHead) + "Thu, 1 Jan 1970 at 00:00, " + kQuoteTail},
  };
  for (const auto& c : cases) {
    // The message HTML goes in as it is: it was made safe by the renderer, not by this escape.
    EXPECT_EQ(reply_quote_html(c.date, c.from, "<p>Hi &amp; bye</p>"), c.expected) << c.name;
  }
}

TEST(ForwardBlock, ExactHeaderLines) {
  TimeZone zone("UTC0");
  ParsedMessage with_cc;
  with_cc.from = parse_address_list("Ann <ann@x.org>");
  with_cc.to = parse_address_list("Bob <bob@x.org>, \"Smith, Carol\" <carol@x.org>");
  with_cc.cc = parse_address_list("Dan & Co <dan@x.org>");
  ParsedMessage bare;  // no From, To or Cc

  const std::string start = "<div><br></div><div><br></div><div>---------- Forwarded message ----------</div><div>";
  EXPECT_EQ(start.size(), 85u);
  EXPECT_EQ(start_forward_block(), start);

  EXPECT_EQ(
      forward_html(with_cc, "Plans & <ideas>", 1709456700, "<p>body</p>"),
      start +
          "From: Ann &lt;ann@x.org&gt;<br>Date: Sun, 3 Mar 2024 at 09:05<br>Subject: Plans &amp; &lt;ideas&gt;<br>"
          "To: Bob &lt;bob@x.org&gt;, \"Smith, Carol\" &lt;carol@x.org&gt;<br>"
          "Cc: Dan &amp; Co &lt;dan@x.org&gt;</div><div><br></div><p>body</p>");
  EXPECT_EQ(forward_html(bare, "", 0, ""),
            start + "From: <br>Date: Thu, 1 Jan 1970 at 00:00<br>Subject: <br>To: </div><div><br></div>");
}

TEST(ReplyRecipients, AccountAddressMatching) {
  EXPECT_TRUE(contains_address({}, "me@x.org"));
  EXPECT_TRUE(contains_address(parse_address_list("ME@X.org, Me <me@x.ORG>"), "me@x.org"));
  EXPECT_FALSE(contains_address(parse_address_list("me@x.org, ann@x.org"), "me@x.org"));
  // The chosen list does not grow during the walk: repeats within the source both pass.
  EXPECT_EQ(
      format_address_list(collect_other_mailboxes(parse_address_list("c@x.org, ME@x.org, A@X.ORG, c@x.org, d@x.org"),
                                                  "me@x.org", parse_address_list("a@x.org"))),
      "c@x.org, c@x.org, d@x.org");
}

struct RecipientCase {
  const char* name;
  const char* reply_to;
  const char* from;
  const char* to;
  const char* cc;
  const char* role;
  const char* account;
  const char* reply_to_text;
  const char* reply_cc_text;
  const char* reply_all_to_text;
  const char* reply_all_cc_text;
};

TEST(ReplyRecipients, ReplyAndReplyAll) {
  const RecipientCase cases[] = {
      {"other sender", "", "Ann <ann@x.org>", "me@x.org, bob@x.org", "", "inbox", "me@x.org",  //
       "Ann <ann@x.org>", "", "Ann <ann@x.org>, bob@x.org", ""},
      {"Reply-To wins over From", "Team <list@x.org>", "ann@x.org", "me@x.org", "LIST@x.org, dan@x.org", "",
       "me@x.org",  //
       "Team <list@x.org>", "", "Team <list@x.org>", "dan@x.org"},
      {"sent folder answers the To list, Cc copied unchanged", "", "me@x.org", "bob@x.org, me@x.org",
       "me@x.org, bob@x.org", "sent", "me@x.org",  //
       "bob@x.org, me@x.org", "", "bob@x.org, me@x.org", "me@x.org, bob@x.org"},
      {"own address in another letter case", "", "Me <ME@X.Org>", "bob@x.org", "carol@x.org", "inbox", "me@x.org",
       "bob@x.org", "", "bob@x.org", "carol@x.org"},
      {"account address stored in capitals", "", "me@x.org", "bob@x.org", "", "inbox", "Me@X.org",  //
       "bob@x.org", "", "bob@x.org", ""},
      {"neither Reply-To nor From", "", "", "bob@x.org", "carol@x.org", "inbox", "me@x.org",  //
       "bob@x.org", "", "bob@x.org", "carol@x.org"},
      {"own address among several reply targets stays", "me@x.org, ann@x.org", "ann@x.org", "ME@x.org", "", "inbox",
       "me@x.org",  //
       "me@x.org, ann@x.org", "", "me@x.org, ann@x.org", ""},
      {"reply to all leaves out the own address, repeats and the sender", "", "Ann <ann@x.org>",
       "me@x.org, Bob <bob@x.org>, BOB@x.org, ANN@x.org", "carol@x.org, ME@x.org, bob@x.org, carol@x.org, Ann@X.org",
       "inbox", "me@x.org",  //
       "Ann <ann@x.org>", "", "Ann <ann@x.org>, Bob <bob@x.org>", "carol@x.org, carol@x.org"},
      {"own address matched by full lower-casing, others by ASCII case only", "", "ann@x.org",
       "J\xC3\x96RG@x.org, \xC3\xB6@x.org", "\xC3\x96@x.org", "inbox", "j\xC3\xB6rg@x.org",  //
       "ann@x.org", "", "ann@x.org, \xC3\xB6@x.org", "\xC3\x96@x.org"},
  };
  for (const auto& c : cases) {
    ParsedMessage m;
    m.reply_to = parse_address_list(c.reply_to);
    m.from = parse_address_list(c.from);
    m.to = parse_address_list(c.to);
    m.cc = parse_address_list(c.cc);
    const ReplyRecipients reply = reply_recipients(m, c.role, c.account, false);
    EXPECT_EQ(format_address_list(reply.to), c.reply_to_text) << c.name;
    EXPECT_EQ(format_address_list(reply.cc), c.reply_cc_text) << c.name;
    const ReplyRecipients all = reply_recipients(m, c.role, c.account, true);
    EXPECT_EQ(format_address_list(all.to), c.reply_all_to_text) << c.name;
    EXPECT_EQ(format_address_list(all.cc), c.reply_all_cc_text) << c.name;
  }
}

TEST(ReplyThreading, ReplyAndReopenedDraftIds) {
  struct Case {
    const char* name;
    std::optional<std::string> message_id;
    std::vector<std::string> in_reply_to;
    std::vector<std::string> references;
    std::optional<std::string> reply_in_reply_to, reply_references, draft_in_reply_to, draft_references;
  } cases[] = {
      {"no ids at all", std::nullopt, {}, {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"Message-ID only", "m@x", {}, {}, "m@x", "m@x", std::nullopt, std::nullopt},
      {"References then the Message-ID", "m@x", {"p@x"}, {"r@x", "p@x"}, "m@x", "r@x p@x m@x", "p@x", "r@x p@x"},
      {"References without Message-ID", std::nullopt, {"p@x", "q@x"}, {"r@x"}, std::nullopt, "r@x", "p@x", "r@x"},
  };
  for (const auto& c : cases) {
    ParsedMessage m;
    m.message_id = c.message_id;
    m.in_reply_to = c.in_reply_to;
    m.references = c.references;
    const ThreadIds reply = reply_thread_ids(m);
    EXPECT_EQ(reply.in_reply_to, c.reply_in_reply_to) << c.name;
    EXPECT_EQ(reply.references, c.reply_references) << c.name;
    const ThreadIds draft = draft_thread_ids(m);
    EXPECT_EQ(draft.in_reply_to, c.draft_in_reply_to) << c.name;
    EXPECT_EQ(draft.references, c.draft_references) << c.name;
  }
}

TEST(PrepareReply, WholeDraftFromTheMessage) {
  TimeZone zone("UTC0");
  ParsedMessage m;
  m.subject = "  RE: Lunch ";
  m.date = 1709456700;
  m.from = parse_address_list("Ann <ann@x.org>");
  m.to = parse_address_list("me@x.org, bob@x.org");
  m.cc = parse_address_list("carol@x.org");
  m.message_id = "m@x";
  const ComposeSource source{42, 7, "inbox", "me@x.org", m, "<p>hi</p>"};

  const PreparedDraft all = prepare_reply(source, true);
  EXPECT_EQ(all.account_id, 7);
  EXPECT_EQ(all.to, "Ann <ann@x.org>, bob@x.org");
  EXPECT_EQ(all.cc, "carol@x.org");
  EXPECT_EQ(all.bcc, "");
  EXPECT_EQ(all.subject, "Re: Lunch");
  EXPECT_EQ(all.html, reply_quote_html(1709456700, m.from, "<p>hi</p>"));
  EXPECT_EQ(all.in_reply_to, "m@x");
  EXPECT_EQ(all.references, "m@x");
  EXPECT_EQ(all.reply_to_id, 42);
  EXPECT_EQ(all.draft_id, std::nullopt);
  EXPECT_TRUE(all.attachments.empty());

  const PreparedDraft one = prepare_reply(source, false);
  EXPECT_EQ(one.to, "Ann <ann@x.org>");
  EXPECT_EQ(one.cc, "");

  // A message without a Date header is quoted with the epoch.
  m.date.reset();
  EXPECT_NE(prepare_reply(source, false).html.find("On Thu, 1 Jan 1970 at 00:00, Ann &lt;ann@x.org&gt; wrote:"),
            std::string::npos);
}

TEST(ComposeMode, AnyUnknownModeIsAReply) {
  EXPECT_EQ(compose_mode_from_text("new"), ComposeMode::NewMessage);
  EXPECT_EQ(compose_mode_from_text("reply"), ComposeMode::Reply);
  EXPECT_EQ(compose_mode_from_text("reply_all"), ComposeMode::ReplyAll);
  EXPECT_EQ(compose_mode_from_text("forward"), ComposeMode::Forward);
  EXPECT_EQ(compose_mode_from_text("draft"), ComposeMode::Draft);
  EXPECT_EQ(compose_mode_from_text("stash"), ComposeMode::Reply);
  EXPECT_EQ(compose_mode_from_text("Forward"), ComposeMode::Reply);
  EXPECT_EQ(compose_mode_from_text(""), ComposeMode::Reply);
}

TEST(PreparedDraftJson, MembersInRecordOrderWithNulls) {
  EXPECT_EQ(json::write_compact(prepared_draft_to_json(empty_draft(std::nullopt, std::nullopt))),
            "{\"account_id\":null,\"to\":\"\",\"cc\":\"\",\"bcc\":\"\",\"subject\":\"\",\"html\":\"\","
            "\"attachments\":[],\"in_reply_to\":null,\"references\":null,\"reply_to_id\":null,\"draft_id\":null}");
  PreparedDraft d = empty_draft(3, "Bob <bob@x.org>");
  d.subject = "Fwd: \"q\"";
  d.attachments = {{"/d/staging/u/0/a.txt", "a.txt", 5}, {"/d/staging/u/1/_CON", "CON", 0}};
  d.in_reply_to = "m@x";
  d.references = "r@x m@x";
  d.reply_to_id = 9;
  d.draft_id = 10;
  EXPECT_EQ(json::write_compact(prepared_draft_to_json(d)),
            "{\"account_id\":3,\"to\":\"Bob <bob@x.org>\",\"cc\":\"\",\"bcc\":\"\",\"subject\":\"Fwd: \\\"q\\\"\","
            "\"html\":\"\",\"attachments\":[{\"path\":\"/d/staging/u/0/a.txt\",\"name\":\"a.txt\",\"size\":5},"
            "{\"path\":\"/d/staging/u/1/_CON\",\"name\":\"CON\",\"size\":0}],\"in_reply_to\":\"m@x\","
            "\"references\":\"r@x m@x\",\"reply_to_id\":9,\"draft_id\":10}");
}

}  // namespace
}  // namespace qs
