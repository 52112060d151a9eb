// Bulk work reads a run of messages in shared readers, each within the run's bounds, and a message a
// person opens has a reader of its own at once. A failure in a shared reader is judged again in a
// reader of the message's own, so no message pays for a reader that an earlier one broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "content/limits.hpp"
#include "content/mime.hpp"
#include "content/reader/pool.hpp"
#include "content/reader_processes.hpp"
#include "content/sanitize.hpp"
#include "support/temp_dir.hpp"

namespace qs {
namespace {

using namespace std::chrono_literals;

class ReaderRuns : public ::testing::Test {
 protected:
  void TearDown() override {
    set_reader_program_for_tests({});
    set_reader_limits(default_reader_limits());
  }

  // The reader that read one message of `run` (none for a person's) of `bytes`.
  static pid_t reader_of(ReadingRun* run, size_t bytes = 100) {
    const ReadingMessage reading("a message", bytes, run);
    bool failed = false;
    EXPECT_EQ(html_to_text("<p>a</p>", SIZE_MAX, &failed), "a");
    EXPECT_FALSE(failed);
    return reader_of_this_message_for_tests();
  }

  test::TempDir dir_;
};

TEST_F(ReaderRuns, ARunSharesAReaderWithinItsBoundsAndNoOtherWork) {
  ReadingRun folder;
  const pid_t first = reader_of(&folder);
  ASSERT_GT(first, 0);
  for (unsigned k = 1; k < content_limits::kRunMessages; ++k) ASSERT_EQ(reader_of(&folder), first) << k;
  const pid_t second = reader_of(&folder);  // past the count
  EXPECT_NE(second, first);
  {
    ReadingRun other_folder;
    EXPECT_NE(reader_of(&other_folder), second);
  }
  EXPECT_NE(reader_of(nullptr), second);  // a person's message
  EXPECT_EQ(reader_of(&folder), second);
  // A heavy message is its reader's last.
  EXPECT_EQ(reader_of(&folder, content_limits::kRunHeavyMessageBytes), second);
  const pid_t third = reader_of(&folder);
  EXPECT_NE(third, second);
  // So is the one that fills the run's bytes.
  const size_t quarter = content_limits::kRunBytes / 4;
  for (int k = 0; k < 4; ++k) ASSERT_EQ(reader_of(&folder, quarter), third) << k;
  EXPECT_NE(reader_of(&folder), third);
}

TEST_F(ReaderRuns, ARunEndsItsReadersWhenItEnds) {
  pid_t parked = 0;
  {
    ReadingRun folder;
    parked = reader_of(&folder);
    ASSERT_GT(parked, 0);
  }
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    const std::vector<pid_t> alive = test::reader_pids();
    if (std::find(alive.begin(), alive.end(), parked) == alive.end()) return;
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "the run's reader outlived it";
}

// More threads of one run than readers: each waits for a reader the run parks, and all read.
TEST_F(ReaderRuns, MoreThreadsOfARunThanReadersAllRead) {
  ReaderLimits limits = default_reader_limits();
  limits.readers = 1;
  set_reader_limits(limits);
  ReadingRun folder;
  std::vector<std::future<void>> threads;
  for (int t = 0; t < 4; ++t) {
    threads.push_back(std::async(std::launch::async, [&folder] {
      for (int k = 0; k < 10; ++k) reader_of(&folder);
    }));
  }
  for (auto& t : threads) ASSERT_EQ(t.wait_for(120s), std::future_status::ready);
}

// A reader that breaks on every request after its first, as one broken by an earlier message
// would: each message is read again in a reader of its own and none is marked. A reader that breaks
// on its first request broke on that message: marked, as ever.
TEST_F(ReaderRuns, AFailureInASharedReaderIsJudgedInAReaderOfItsOwn) {
  const std::string plain = "Subject: s\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
  const struct {
    const char* name;
    const char* arguments;
    ReadFailure expected;
  } rows[] = {
      {"the reader breaks on its second message", "abort-after=1", ReadFailure::None},
      {"the reader breaks on its first message", "abort-after=0", ReadFailure::Message},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_reader_program_for_tests(test::test_reader(dir_.path(), row.arguments));
    ReadingRun folder;
    std::vector<pid_t> readers;
    for (int k = 0; k < 4; ++k) {
      const ReadingMessage reading("message " + std::to_string(k), plain.size(), &folder);
      const std::optional<ParsedMessage> parsed = parse_message(plain);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->read_failure, row.expected) << k;
      EXPECT_FALSE(reading.failure_followed_it());
      readers.push_back(reader_of_this_message_for_tests());
    }
    if (row.expected == ReadFailure::None) {
      // The run went on, each message in a fresh reader.
      for (size_t k = 1; k < readers.size(); ++k) EXPECT_NE(readers[k], readers[k - 1]);
    }
  }
}

// Bulk work holds every reader it may have, each on a message that keeps it busy to its deadline;
// a message a person opens meanwhile is read at once, long before they end.
TEST_F(ReaderRuns, AMessageOpenedDuringBulkWorkHasAReaderAtOnce) {
  set_reader_program_for_tests(test::test_reader(dir_.path(), "spin-on=QS-SPIN"));
  ReaderLimits limits = default_reader_limits();
  limits.readers = 2;
  limits.deadline_fixed = 1s;
  limits.deadline_per_mib = 0ms;
  set_reader_limits(limits);
  std::vector<std::future<bool>> bulk;
  std::vector<ReadingRun> folders(limits.readers);
  for (ReadingRun& folder : folders) {
    bulk.push_back(std::async(std::launch::async, [&folder] {
      const ReadingMessage reading("a heavy message", 100, &folder);
      bool failed = false;
      html_to_text("<p>QS-SPIN</p>", SIZE_MAX, &failed);
      return failed;
    }));
  }
  // Every bulk reader at work.
  for (auto until = std::chrono::steady_clock::now() + 60s;
       test::busy_readers(200ms).size() < limits.readers && std::chrono::steady_clock::now() < until;) {
  }
  bool failed = false;
  EXPECT_EQ(html_to_text("<p>opened</p>", SIZE_MAX, &failed), "opened");
  EXPECT_FALSE(failed);
  for (auto& b : bulk) EXPECT_EQ(b.wait_for(0s), std::future_status::timeout);
  for (auto& b : bulk) EXPECT_TRUE(b.get());  // each ran past its deadline
}

}  // namespace
}  // namespace qs
