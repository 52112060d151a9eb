// One message, one budget: however many calls its reading makes, they share the budget its size
// sets, and what a reader did before the message never counts. A signal a reader can raise itself
// is the message's; a failure that follows one message from fresh reader to fresh reader becomes
// its own; what its readers say is bounded; and a person's message waits little for a reader.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "content/attachment_fixtures.hpp"
#include "content/limits.hpp"
#include "content/mime.hpp"
#include "content/reader/client.hpp"
#include "content/reader/pool.hpp"
#include "content/reader_processes.hpp"
#include "content/render.hpp"
#include "content/sanitize.hpp"
#include "support/temp_dir.hpp"

namespace qs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ReaderBudget : public ::testing::Test {
 protected:
  void TearDown() override {
    set_reader_program_for_tests({});
    set_reader_limits(default_reader_limits());
  }

  // Limits whose budget is `fixed` for any message.
  static ReaderLimits fixed_budget(std::chrono::milliseconds fixed) {
    ReaderLimits limits = default_reader_limits();
    limits.deadline_fixed = fixed;
    limits.deadline_per_mib = 0ms;
    return limits;
  }

  // The processor time of the readers that ended since `before`, once they are reaped.
  static std::chrono::milliseconds readers_worked_since(std::chrono::milliseconds before) {
    std::this_thread::sleep_for(500ms);  // readers are reaped off the callers' paths
    return test::reaped_children_cpu() - before;
  }

  test::TempDir dir_;
};

// Each answer comes at 40 % of the message's budget: two calls fit, and the rest of the message's
// many calls fail with it, though each alone would have fitted.
TEST_F(ReaderBudget, ManyCallsOfOneMessageShareItsBudget) {
  const std::chrono::milliseconds fixed = 500ms;
  const auto budget = fixed * content_limits::kReaderSlowdown;
  const auto answer_after = budget * 2 / 5;
  const std::string docx = test::make_zip({{"word/document.xml", test::word_xml("quarterly")}});
  const struct {
    const char* name;
    std::function<bool()> call;  // true when it read
  } rows[] = {
      {"HTML parts",
       [] {
         bool failed = false;
         html_to_text("<p>part</p>", SIZE_MAX, &failed);
         return !failed;
       }},
      {"office attachments",
       [&] {
         ZipBudget zip;
         return office_text_in_reader("docx", docx, zip).has_value();
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_reader_program_for_tests(test::test_reader(dir_.path(), "delay=" + std::to_string(answer_after.count())));
    set_reader_limits(fixed_budget(fixed));
    const auto cpu_before = test::reaped_children_cpu();
    int read = 0;
    {
      const ReadingMessage reading("a message of many parts", 1000);
      for (int k = 0; k < 20; ++k) read += row.call() ? 1 : 0;
    }
    // Time a busy machine kept the reader waiting is given back, so a third may fit.
    EXPECT_GE(read, 1);
    EXPECT_LE(read, 3);
    EXPECT_LT(readers_worked_since(cpu_before), budget * 2);
  }
}

// An honest message of thirty 1 MiB HTML parts: its parse and every part's text fit its budget,
// though the parse alone takes longer than the fixed part of a deadline.
TEST_F(ReaderBudget, AnHonestMessageOfManyLargePartsReadsWhole) {
  std::string raw = "Subject: big\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n";
  std::string part;
  while (part.size() < (1u << 20)) part += "<p>" + std::string(200, 'w') + " some words</p>\r\n";
  for (int k = 0; k < 30; ++k) raw += "--b\r\nContent-Type: text/html\r\n\r\n" + part;
  raw += "--b--\r\n";
  const ReadingMessage reading("thirty large parts", raw.size());
  const std::optional<ParsedMessage> parsed = parse_message(raw);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->read_failure, ReadFailure::None);
  bool html_failed = false;
  const std::string text = join_text_parts(*parsed, SIZE_MAX, &html_failed);
  EXPECT_FALSE(html_failed);
  EXPECT_GT(text.size(), 30u * 200 * 1000);
}

// A breakpoint instruction needs no system call: the reader that runs one raised its own signal,
// and its message is marked; reading goes on.
TEST_F(ReaderBudget, ABreakpointInAReaderIsItsMessagesFailure) {
  set_reader_program_for_tests(test::test_reader(dir_.path(), "trap-on=QS-TRAP"));
  ReadingRun folder;
  for (const bool trap : {false, true, false}) {
    const std::string raw = std::string("Subject: s\r\n\r\n") + (trap ? "QS-TRAP" : "plain") + "\r\n";
    const ReadingMessage reading("a message", raw.size(), &folder);
    const std::optional<ParsedMessage> parsed = parse_message(raw);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->read_failure, trap ? ReadFailure::Message : ReadFailure::None);
  }
}

// Every reader that reads one message is killed from outside, while other mail reads fine: the
// first time its reading throws, the second it counts as the message's own and asks to be read
// again at a later start.
TEST_F(ReaderBudget, AFailureThatFollowsOneMessageBecomesItsOwn) {
  set_reader_program_for_tests(test::test_reader(dir_.path(), "spin-on=QS-SPIN"));
  std::atomic<bool> done{false};
  std::thread killer([&] {
    while (!done)
      for (const pid_t pid : test::busy_readers(200ms)) ::kill(pid, SIGKILL);
  });
  const std::string raw = "Subject: s\r\n\r\nQS-SPIN\r\n";
  const std::string other = "Subject: other\r\n\r\nplain\r\n";
  ReadingRun folder;
  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass);
    {
      const ReadingMessage reading("the followed message", raw.size(), &folder);
      if (pass == 1) {
        EXPECT_THROW(parse_message(raw), ReaderUnavailable);
        EXPECT_FALSE(reading.failure_followed_it());
      } else {
        const std::optional<ParsedMessage> parsed = parse_message(raw);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->read_failure, ReadFailure::Message);
        EXPECT_TRUE(reading.failure_followed_it());
      }
    }
    const ReadingMessage reading("another message", other.size(), &folder);
    const std::optional<ParsedMessage> parsed = parse_message(other);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->read_failure, ReadFailure::None);
    EXPECT_FALSE(reading.failure_followed_it());
  }
  done = true;
  killer.join();
}

// No reader can be had at all: nothing follows the message, whose reading throws every time.
TEST_F(ReaderBudget, NoReaderAtAllMarksNothing) {
  set_reader_program_for_tests(dir_.path() / "no-reader-here");
  const std::string raw = "Subject: s\r\n\r\nplain\r\n";
  for (int pass = 0; pass < 3; ++pass) {
    const ReadingMessage reading("a message", raw.size());
    EXPECT_THROW(parse_message(raw), ReaderUnavailable);
    EXPECT_FALSE(reading.failure_followed_it());
  }
}

// A reader that fills every answer with log lines: its message leaves 16 in the log and one line
// saying how many more there were; many such messages at once are held to the readers' rate.
TEST_F(ReaderBudget, WhatReadersSayIsBoundedPerMessageAndInAll) {
  set_reader_program_for_tests(test::test_reader(dir_.path(), "flood"));
  const std::string said = "a line of a reader that says too much";
  auto count = [&](const std::string& log, const std::string& what) {
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  testing::internal::CaptureStderr();
  {
    const ReadingMessage reading("a chatty message", 1000);
    for (int k = 0; k < 10; ++k) html_to_text("<p>part</p>");
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(log, said), content_limits::kReaderLogLinesPerMessage);
  EXPECT_EQ(count(log, "144 more lines of the readers of a chatty message were left out"), 1u) << log;

  testing::internal::CaptureStderr();
  const auto start = Clock::now();
  for (int k = 0; k < 60; ++k) {
    const ReadingMessage reading("message " + std::to_string(k), 1000);
    html_to_text("<p>part</p>");
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  log = testing::internal::GetCapturedStderr();
  EXPECT_LE(count(log, said), content_limits::kReaderLogBurst + content_limits::kReaderLogLinesPerSecond * seconds + 1);
}

// Every reader for people is held by a message that works to the end of a long budget; one opened
// meanwhile waits at most about one fixed deadline, then reads, long before they end.
TEST_F(ReaderBudget, AMessageOpenedWhileEveryReaderIsHeldWaitsLittle) {
  set_reader_program_for_tests(test::test_reader(dir_.path(), "spin-on=QS-SPIN"));
  ReaderLimits limits = default_reader_limits();
  limits.readers = 2;
  limits.deadline_fixed = 200ms;
  limits.deadline_per_mib = 200ms;
  set_reader_limits(limits);
  std::vector<std::future<bool>> held;
  for (unsigned k = 0; k < limits.readers + 2; ++k) {
    held.push_back(std::async(std::launch::async, [] {
      const ReadingMessage reading("a hostile message", size_t{10} << 20);  // a budget of 11 fixed parts
      bool failed = false;
      html_to_text("<p>QS-SPIN</p>", SIZE_MAX, &failed);
      return failed;
    }));
  }
  for (auto until = Clock::now() + 60s; test::busy_readers(200ms).size() < limits.readers && Clock::now() < until;) {
  }
  bool failed = false;
  EXPECT_EQ(html_to_text("<p>opened</p>", SIZE_MAX, &failed), "opened");
  EXPECT_FALSE(failed);
  for (auto& h : held) EXPECT_EQ(h.wait_for(0s), std::future_status::timeout);
  for (auto& h : held) EXPECT_TRUE(h.get());
}

}  // namespace
}  // namespace qs
