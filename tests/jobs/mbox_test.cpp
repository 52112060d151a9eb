#include <gtest/gtest.h>

#include <fstream>

#include "jobs/mbox.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace qs::test {
namespace {

struct Handed {
  std::string message;
  std::uint64_t bytes_read;
};

std::vector<Handed> split_mbox(const std::string& content) {
  TempDir dir;
  write_file_plain(dir / "in.mbox", content);
  std::vector<Handed> out;
  read_mbox_file(dir / "in.mbox", [&](std::string m, std::uint64_t n) { out.push_back({std::move(m), n}); });
  return out;
}

std::vector<std::string> messages_of(const std::string& content) {
  std::vector<std::string> out;
  for (auto& h : split_mbox(content)) out.push_back(h.message);
  return out;
}

TEST(MboxReading, SeparatorsQuotingAndLineEnds) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"text before the first separator is dropped", "junk\n\nFrom a@b Mon\nA: 1\n\nx\n", {"A: 1\n\nx\n"}},
      {"From after a non-empty line stays body text",
       "From a\nA: 1\n\nline\nFrom here\n",
       {"A: 1\n\nline\nFrom here\n"}},
      {"From after an empty line separates", "From a\nA: 1\n\nx\n\nFrom b\nB: 2\n", {"A: 1\n\nx\n\n", "B: 2\n"}},
      {"line after a separator never counts as after an empty line", "From a\nFrom b\nA: 1\n", {"From b\nA: 1\n"}},
      {"one > taken from a quoted From",
       "From a\nA: 1\n\n>From x\n>>From y\n>>>\n> From z\n",
       {"A: 1\n\nFrom x\n>From y\n>>>\n> From z\n"}},
      {"CR LF becomes LF, a lone CR stays", "From a\r\nA: 1\r\n\r\nx\ry\r\n", {"A: 1\n\nx\ry\n"}},
      {"missing final line feed", "From a\nA: 1\n\nlast", {"A: 1\n\nlast\n"}},
      {"a short \"From\" is not a separator", "From a\nA: 1\n\nFrom\n", {"A: 1\n\nFrom\n"}},
      {"separator as the last line leaves an empty message", "From a\nA: 1\n\nFrom b\n", {"A: 1\n\n", ""}},
      {"no separator at all", "A: 1\n\nbody\n", {}},
      {"empty file", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(messages_of(c.content), c.messages) << c.name;
}

TEST(MboxReading, BytesReadCountRawBytesUpToTheMessagesEnd) {
  const std::string content = "From a\r\nA: 1\r\n\r\nFrom b\nB: 2";
  const auto handed = split_mbox(content);
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].bytes_read, std::string("From a\r\nA: 1\r\n\r\nFrom b\n").size());
  EXPECT_EQ(handed[1].bytes_read, content.size());
}

TEST(MboxReading, LinesLongerThanTheBufferArriveWhole) {
  const std::string long_line(3 << 20, 'x');
  EXPECT_EQ(messages_of("From a\nA: 1\n\n" + long_line + "\n"),
            std::vector<std::string>{"A: 1\n\n" + long_line + "\n"});
}

TEST(MboxFlags, StatusHeaders) {
  struct Case {
    const char* name;
    std::string message;
    bool seen, flagged, deleted;
  };
  const std::vector<Case> cases = {
      {"0005 is seen and flagged", "X-Mozilla-Status: 0005\n\nb\n", true, true, false},
      {"9 is deleted", "X-Mozilla-Status: 9\n\nb\n", true, false, true},
      {"0 wins over Status R", "X-Mozilla-Status: 0000\nStatus: RO\n\nb\n", false, false, false},
      {"not hexadecimal falls back to Status", "X-Mozilla-Status: zz\nStatus: O\n\nb\n", false, false, false},
      {"plus sign allowed", "X-Mozilla-Status: +1\n\nb\n", true, false, false},
      {"plus alone is absent", "X-Mozilla-Status: +\n\nb\n", true, false, false},
      {"minus is absent", "X-Mozilla-Status: -1\nStatus: O\n\nb\n", false, false, false},
      {"over 32 bits is absent", "X-Mozilla-Status: 100000001\nStatus: O\n\nb\n", false, false, false},
      {"leading zeros within 32 bits", "X-Mozilla-Status: 000000005\n\nb\n", true, true, false},
      {"Status without R is unseen", "Status: O\n\nb\n", false, false, false},
      {"empty Status is unseen", "Status:\n\nb\n", false, false, false},
      {"neither header is seen", "Subject: x\n\nb\n", true, false, false},
      {"name compared ignoring case", "x-mozilla-STATUS: 4\n\nb\n", false, true, false},
      {"headers after the blank line are body", "Subject: x\n\nStatus: O\n", true, false, false},
      {"8-bit header bytes do not hide the status", "Subject: caf\xe9\nStatus: O\n\nb\n", false, false, false},
      {"first matching header wins", "Status: O\nStatus: R\n\nb\n", false, false, false},
  };
  for (const Case& c : cases) {
    std::string m = c.message;
    const MboxFlags f = import_flags_from_headers(m);
    EXPECT_EQ(f.seen, c.seen) << c.name;
    EXPECT_EQ(f.flagged, c.flagged) << c.name;
    EXPECT_EQ(f.deleted, c.deleted) << c.name;
  }
}

TEST(MboxFlags, TrailingLineFeedsAreCutToOne) {
  std::string m = "A: 1\n\nbody\n\n\n\n";
  import_flags_from_headers(m);
  EXPECT_EQ(m, "A: 1\n\nbody\n");
}

TEST(MboxWriting, Records) {
  struct Case {
    const char* name;
    std::string from;
    std::int64_t date;
    bool seen, flagged;
    std::string raw;
    std::string record;
  };
  const std::vector<Case> cases = {
      {"seen and flagged", "ann@example.org", 86400, true, true, "A: 1\n\nx\n",
       "From ann@example.org Fri Jan  2 00:00:00 1970\nX-Mozilla-Status: 0005\nStatus: RO\nA: 1\n\nx\n\n\n"},
      {"no sender, date 0, unseen", "", 0, false, false, "A: 1\n\nx",
       "From MAILER-DAEMON Thu Jan  1 00:00:00 1970\nX-Mozilla-Status: 0000\nStatus: O\nA: 1\n\nx\n\n\n"},
      {"spaces and controls leave the sender", " a b\t@c\x01 ", 0, false, true, "A: 1\n",
       "From ab@c Thu Jan  1 00:00:00 1970\nX-Mozilla-Status: 0004\nStatus: O\nA: 1\n\n\n"},
      {"From lines quoted, CR LF cut", "a@b", 0, true, false, "A: 1\r\n\r\nFrom here\r\n>From there\r\n>>>\r\n",
       "From a@b Thu Jan  1 00:00:00 1970\nX-Mozilla-Status: 0001\nStatus: RO\nA: 1\n\n>From here\n>>From "
       "there\n>>>\n\n\n"},
      {"trailing empty lines cut to two", "a@b", 0, true, false, "A: 1\n\nx\n\n\n\n",
       "From a@b Thu Jan  1 00:00:00 1970\nX-Mozilla-Status: 0001\nStatus: RO\nA: 1\n\nx\n\n\n"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_mbox_record(out, c.from, c.date, c.seen, c.flagged, c.raw);
    EXPECT_EQ(out, c.record) << c.name;
  }
}

TEST(MboxWriting, DatesInUtc) {
  EXPECT_EQ(mbox_date(1741082400), "Tue Mar  4 10:00:00 2025");
  EXPECT_EQ(mbox_date(-86400), "Wed Dec 31 00:00:00 1969");
  EXPECT_EQ(eml_name_date(0), "1970-01-01 0000");
  EXPECT_EQ(eml_name_date(1741082460), "2025-03-04 1001");
}

// What the export writes, the import reads back unchanged (LF messages ending in one line feed).
TEST(MboxRoundTrip, WrittenRecordsSplitBackIntoTheSameMessagesAndFlags) {
  const std::vector<std::string> raws = {"A: 1\n\nFrom here\n>From there\n>\n", "B: 2\n\nlast line\n",
                                         "C: 3\n\n\nFrom a\n\nFrom b\n"};
  std::string mbox;
  for (size_t i = 0; i < raws.size(); ++i) append_mbox_record(mbox, "x@y", 0, i != 1, i == 2, raws[i]);
  auto got = messages_of(mbox);
  ASSERT_EQ(got.size(), raws.size());
  for (size_t i = 0; i < raws.size(); ++i) {
    const MboxFlags f = import_flags_from_headers(got[i]);
    const std::string status = "X-Mozilla-Status: " +
                               std::string(i == 2   ? "0005"
                                           : i == 1 ? "0000"
                                                    : "0001") +
                               "\nStatus: " + (i != 1 ? "RO" : "O") + "\n";
    EXPECT_EQ(got[i], status + raws[i]);
    EXPECT_EQ(f.seen, i != 1);
    EXPECT_EQ(f.flagged, i == 2);
  }
}

}  // namespace
}  // namespace qs::test
