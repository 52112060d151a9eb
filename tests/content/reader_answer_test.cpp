// Answers a subverted reader could send, read as the program reads them: past what an honest reader
// gives (a part named twice, more parts, fields, addresses or ids than a reader keeps, a budget
// raised), an answer is malformed, costs the program little, and leaves the caller's values as
// they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content/attachment_text.hpp"
#include "content/limits.hpp"
#include "content/mime.hpp"
#include "content/reader/client.hpp"
#include "content/reader/pool.hpp"
#include "content/reader/wire.hpp"
#include "content/render.hpp"
#include "content/sanitize.hpp"
#include "support/temp_dir.hpp"

namespace qs {
namespace {

using namespace content_limits;

std::string payload_of(WireOut& out) { return out.take_frame().substr(kFrameHeaderBytes); }

std::vector<MimeHeader> fields(size_t n) { return std::vector<MimeHeader>(n, MimeHeader{"X-F", "v"}); }
std::vector<Mailbox> mailboxes(size_t n) { return std::vector<Mailbox>(n, Mailbox{"", "a@example.org"}); }
std::vector<std::string> ids(size_t n) { return std::vector<std::string>(n, "i@example.org"); }

// What a reader gives for a message of a text part, an HTML part and a picture.
ParsedMessage honest_message() {
  ParsedMessage m;
  m.headers = {{"Subject", "s"}, {"Content-Type", "multipart/mixed; boundary=b"}};
  m.subject = "s";
  m.from = {{"A", "a@example.org"}};
  m.to = {{"", "b@example.org"}};
  m.in_reply_to = {"p@example.org"};
  m.references = {"r@example.org", "p@example.org"};
  const BodyKind kinds[] = {BodyKind::Text, BodyKind::Html, BodyKind::Other};
  for (size_t k = 0; k < 3; ++k) {
    MimePart p;
    p.index = k;
    p.headers = {{"Content-Type", "x"}};
    p.kind = kinds[k];
    p.content = p.text = "part " + std::to_string(k);
    m.parts.push_back(std::move(p));
  }
  m.parts[2].content_id = "p";
  m.text_body = {0};
  m.html_body = {1};
  m.attachments = {2};
  return m;
}

std::string parse_answer(const ParsedMessage& m) {
  WireOut out;
  put_parsed_message(out, m);
  return payload_of(out);
}

std::optional<ParsedMessage> read_back(const ParsedMessage& m) {
  const std::string payload = parse_answer(m);
  WireIn in(payload);
  ParsedMessage got;
  if (!get_parsed_message(in, got) || !in.finished()) return std::nullopt;
  return got;
}

// Sets the message's body and attachment lists.
std::function<void(ParsedMessage&)> lists(std::vector<size_t> html, std::vector<size_t> text,
                                          std::vector<size_t> attachments) {
  return [=](ParsedMessage& m) {
    m.html_body = html;
    m.text_body = text;
    m.attachments = attachments;
  };
}

TEST(ReaderAnswer, AParseIsReadOnlyInTheShapeAnHonestReaderGives) {
  const struct {
    const char* name;
    std::function<void(ParsedMessage&)> change;
    bool well_formed;
  } rows[] = {
      {"as a reader gives it", [](ParsedMessage&) {}, true},
      // The top-level fields hold the body's Content-* fields, which its part holds too.
      {"every ceiling reached",
       [](ParsedMessage& m) {
         m.headers = fields(kMaxHeaderFields);
         m.parts[0].headers = fields(kMaxHeaderFields - 1);
         m.parts[1].headers = fields(1);
         m.parts[2].headers.clear();
         m.to = mailboxes(kMaxAddresses - 2);
         m.cc = mailboxes(1);
         m.in_reply_to = ids(kMaxMessageIds);
         m.references = ids(kMaxMessageIds);
       },
       true},
      {"a part in both body lists", lists({1, 0}, {0}, {2}), true},
      {"an attachment named twice", lists({1}, {0}, {2, 2}), false},
      {"a text part named twice", lists({1}, {0, 1, 0}, {2}), false},
      {"an HTML part named twice", lists({1, 1}, {0}, {2}), false},
      {"an index past the parts", lists({1}, {0}, {3}), false},
      {"more parts than a reader keeps", [](ParsedMessage& m) { m.parts.resize(kMaxMimeParts + 1); }, false},
      {"more top-level fields", [](ParsedMessage& m) { m.headers = fields(kMaxHeaderFields + 1); }, false},
      {"more fields over all parts",
       [](ParsedMessage& m) {
         m.parts[0].headers = fields(kMaxHeaderFields / 2);
         m.parts[2].headers = fields(kMaxHeaderFields / 2);
       },
       false},
      {"more addresses over all fields",
       [](ParsedMessage& m) {
         m.to = mailboxes(kMaxAddresses - 1);
         m.sender = mailboxes(1);
       },
       false},
      {"more In-Reply-To ids", [](ParsedMessage& m) { m.in_reply_to = ids(kMaxMessageIds + 1); }, false},
      {"more References ids", [](ParsedMessage& m) { m.references = ids(kMaxMessageIds + 1); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ParsedMessage m = honest_message();
    row.change(m);
    const std::optional<ParsedMessage> got = read_back(m);
    ASSERT_EQ(got.has_value(), row.well_formed);
    if (!got) continue;
    EXPECT_EQ(got->headers.size(), m.headers.size());
    EXPECT_EQ(got->to, m.to);
    EXPECT_EQ(got->references, m.references);
    ASSERT_EQ(got->parts.size(), m.parts.size());
    EXPECT_EQ(got->parts[2].content_id, m.parts[2].content_id);
    EXPECT_EQ(got->html_body, m.html_body);
    EXPECT_EQ(got->attachments, m.attachments);
  }
}

const InlineImages kPictures = {{"a", "data:image/png;base64,AA=="}, {"b", "data:image/png;base64,AA=="}};

TEST(ReaderAnswer, AnInlinePictureBudgetIsOnlySpent) {
  const InlineBudget open{100, {"a"}, false};
  const InlineBudget cut{100, {"a"}, true};
  const struct {
    const char* name;
    InlineBudget sent;
    InlineBudget answer;
    bool well_formed;
  } rows[] = {
      {"untouched", open, open, true},
      {"spent", open, {40, {"a", "b"}, true}, true},
      {"raised", open, {101, {"a"}, false}, false},
      {"an id never sent", open, {40, {"a", "z"}, false}, false},
      {"an id already shown dropped", open, {40, {"b"}, false}, false},
      {"a cut undone", cut, {40, {"a"}, false}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WireOut out;
    put_inline_budget(out, row.answer);
    const std::string payload = payload_of(out);
    WireIn in(payload);
    InlineBudget got;
    ASSERT_EQ(get_answered_budget(in, kPictures, row.sent, got) && in.finished(), row.well_formed);
    if (!row.well_formed) continue;
    EXPECT_EQ(got.repeat_bytes_left, row.answer.repeat_bytes_left);
    EXPECT_EQ(got.shown, row.answer.shown);
    EXPECT_EQ(got.cut, row.answer.cut);
  }
}

// A budget of 64 MiB of tiny distinct picture ids (the program took seconds and half a GiB to read
// them all).
std::string many_ids_budget() {
  constexpr size_t kBytes = size_t{64} << 20;
  size_t count = 0;
  for (size_t bytes = 0; bytes + 8 + std::to_string(count).size() <= kBytes; ++count) {
    bytes += 8 + std::to_string(count).size();
  }
  WireOut out;
  out.reserve(kBytes);
  out.u64(0);
  out.u64(count);
  for (size_t k = 0; k < count; ++k) out.text(std::to_string(k));
  out.flag(true);
  return payload_of(out);
}

TEST(ReaderAnswer, MorePictureIdsThanWereSentAreRefusedUnread) {
  const std::string payload = many_ids_budget();
  WireIn in(payload);
  InlineBudget got;
  EXPECT_FALSE(get_answered_budget(in, kPictures, InlineBudget{100, {}, false}, got));
  EXPECT_LT(payload.size() - in.left(), 64u);
}

// Readers that answer a call with a frame given, whatever it asked: what a subverted reader can
// send. Each answer comes with a reader program of its own, so the next call is made by a template
// started with this answer.
class SubvertedReader : public ::testing::Test {
 protected:
  void TearDown() override {
    set_reader_program_for_tests({});
    set_reader_limits(default_reader_limits());
  }

  // The answer: its status, `payload`, and the count of log lines after it, with none there.
  void answer_with(std::string_view payload, std::uint64_t lines = 0) {
    WireOut out;
    out.u8(static_cast<std::uint8_t>(ReaderStatus::Done));
    std::string frame = out.take_frame();
    frame += payload;
    frame.append(reinterpret_cast<const char*>(&lines), sizeof lines);
    const auto size = static_cast<std::uint32_t>(frame.size() - kFrameHeaderBytes);
    std::memcpy(frame.data(), &size, kFrameHeaderBytes);
    const std::filesystem::path answer = dir_ / ("answer" + std::to_string(++answers_));
    std::ofstream(answer, std::ios::binary) << frame;
    // The real reader, told to send this frame whatever it is asked.
    const std::filesystem::path beside = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::filesystem::path script = dir_ / ("reader" + std::to_string(answers_));
    std::ofstream(script) << "#!/bin/sh\nexec '" << (beside / "quillstork-reader").string()
                          << "' \"$1\" \"$2\" 'answer=" << answer.string() << "'\n";
    ::chmod(script.c_str(), 0755);
    set_reader_program_for_tests(script);
    limits_.memory += 1;
    set_reader_limits(limits_);
  }

  test::TempDir dir_;
  int answers_ = 0;
  ReaderLimits limits_ = default_reader_limits();
};

TEST_F(SubvertedReader, ABudgetItRaisedIsNotTaken) {
  const InlineBudget before{100, {"a"}, false};
  const struct {
    const char* name;
    InlineBudget answer;
    bool taken;
  } rows[] = {
      {"spent", {40, {"a", "b"}, true}, true},
      {"raised", {1000, {"a"}, false}, false},
      {"an id never sent", {0, {"a", "z"}, true}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WireOut out;
    out.text("<p>clean</p>");
    put_inline_budget(out, row.answer);
    answer_with(payload_of(out));
    InlineBudget budget = before;
    const std::string html = sanitize_html("<p>x</p>", kPictures, false, &budget);
    EXPECT_EQ(html == "<p>clean</p>", row.taken) << html;
    const InlineBudget& expected = row.taken ? row.answer : before;
    EXPECT_EQ(budget.repeat_bytes_left, expected.repeat_bytes_left);
    EXPECT_EQ(budget.shown, expected.shown);
    EXPECT_EQ(budget.cut, expected.cut);
  }
}

TEST_F(SubvertedReader, AnOfficeBudgetItRaisedIsNotTaken) {
  const struct {
    const char* name;
    std::uint64_t left;
    bool taken;
  } rows[] = {{"spent", 10, true}, {"raised", 1000, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WireOut out;
    out.optional_text(std::string("words"));
    out.u64(row.left);
    answer_with(payload_of(out));
    ZipBudget budget{100};
    const std::optional<std::string> text = office_text_in_reader("docx", "PK", budget);
    EXPECT_EQ(text.has_value(), row.taken);
    EXPECT_EQ(budget.left, row.taken ? row.left : 100u);
  }
}

TEST_F(SubvertedReader, AParseThatNamesAPartTwiceIsNoParse) {
  const std::string raw = "Subject: real\r\nMessage-ID: <q@example.org>\r\n\r\nhello\r\n";
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "twice" : "once");
    ParsedMessage forged = honest_message();
    if (twice) forged.attachments = {2, 2};
    WireOut out;
    out.flag(true);
    answer_with(payload_of(out) + parse_answer(forged));
    const std::optional<ParsedMessage> m = parse_message(raw);
    ASSERT_TRUE(m);
    // A malformed answer leaves the message to the linear reading of its header section.
    EXPECT_EQ(m->read_failure, twice ? ReadFailure::Message : ReadFailure::None);
    EXPECT_EQ(m->subject.value_or(""), twice ? "real" : "s");
  }
}

// The log lines come last: an answer whose lines are malformed gives the caller nothing of what
// came before them.
TEST_F(SubvertedReader, WhatAMalformedAnswerHeldBeforeItsEndIsNotTaken) {
  for (const bool malformed : {false, true}) {
    SCOPED_TRACE(malformed ? "malformed" : "well formed");
    const std::uint64_t lines = malformed ? kReaderLogLines + 1 : 0;
    WireOut remote;
    remote.flag(true);
    answer_with(payload_of(remote), lines);
    EXPECT_EQ(refers_to_remote_pictures("<img src=\"https://example.org/p\">"), !malformed);

    WireOut sanitized;
    sanitized.text("<p>clean</p>");
    put_inline_budget(sanitized, InlineBudget{10, {"a", "b"}, true});
    answer_with(payload_of(sanitized), lines);
    InlineBudget budget{100, {"a"}, false};
    sanitize_html("<p>x</p>", kPictures, false, &budget);
    EXPECT_EQ(budget.repeat_bytes_left, malformed ? 100u : 10u);
    EXPECT_EQ(budget.cut, !malformed);
  }
}

// The processor time of this program, all its threads together.
std::chrono::nanoseconds program_work() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The answer is read whole (a deadline far off), then refused before its ids cost anything: the
// program's work is what moving 64 MiB takes, about a twentieth of a call's deadline in the sanitizer
// build, however busy the machine. Reading them all took nearly the whole deadline, and half a GiB.
TEST_F(SubvertedReader, AMaximalAnswerOfPictureIdsIsRefusedUnread) {
  limits_.deadline_fixed = std::chrono::minutes(1);
  WireOut out;
  out.text("");
  answer_with(payload_of(out) + many_ids_budget());
  InlineBudget budget{100, {}, false};
  // The template (which loads the answer when it starts) is made before the call that is measured.
  refers_to_remote_pictures("<p>x</p>");
  testing::internal::CaptureStderr();
  const auto start = program_work();
  sanitize_html("<p>x</p>", kPictures, false, &budget);
  const auto work = program_work() - start;
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("its answer was malformed"), std::string::npos) << log;
  EXPECT_LT(work, kReaderDeadlineFixed * kReaderSlowdown / 4);
  EXPECT_EQ(budget.repeat_bytes_left, 100u);
  EXPECT_TRUE(budget.shown.empty());
}

}  // namespace
}  // namespace qs
