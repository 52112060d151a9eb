#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "jobs/job_slot.hpp"
#include "jobs/texts.hpp"
#include "jobs_fixture.hpp"
#include "util/app_error.hpp"

namespace qs::test {
namespace {

using namespace std::chrono_literals;

// Starts a job whose body waits for `release`, so the test decides when it ends.
void start_held_job(const std::string& kind, std::shared_future<void> release, JobEventSink sink,
                    std::function<void(JobProgress&)> during = {}) {
  start_job(kind, [release, sink, during] {
    JobProgress progress(sink);
    run_job_body(progress, [&] {
      if (during) during(progress);
      release.wait();
      check_job_cancel();
      return nlohmann::json{{"b", 1}, {"a", 2}};
    });
  });
}

TEST(JobSlot, FreshJobAnswersItsEmptyStatusUntilItsFirstReport) {
  std::promise<void> release;
  start_held_job("import", release.get_future().share(), {});
  EXPECT_EQ(write_job_status_json(*job_status_snapshot()),
            R"({"kind":"import","done":0,"total":0,"text":"","finished":false,"error":null,"result":null})");
  release.set_value();
  const JobStatus done = wait_for_job();
  EXPECT_EQ(write_job_status_json(done),
            R"({"kind":"import","done":0,"total":0,"text":"","finished":true,"error":null,"result":{"a":2,"b":1}})");
}

TEST(JobSlot, SecondJobIsRefusedWhileOneRunsAndReplacesItOnceFinished) {
  std::promise<void> release;
  start_held_job("import", release.get_future().share(), {});
  bool ran = false;
  try {
    start_job("export", [&] { ran = true; });
    ADD_FAILURE() << "second job started";
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), job_texts::kJobRunning);
  }
  dismiss_job();  // a running job cannot be dismissed
  ASSERT_TRUE(job_status_snapshot());
  EXPECT_EQ(job_status_snapshot()->kind, "import");
  release.set_value();
  wait_for_job();
  EXPECT_FALSE(ran);

  std::promise<void> second;
  start_held_job("export", second.get_future().share(), {});
  EXPECT_EQ(job_status_snapshot()->kind, "export");
  second.set_value();
  wait_for_job();
  dismiss_job();
  EXPECT_FALSE(job_status_snapshot());
}

TEST(JobSlot, CancelBeforeStartIsClearedAndCancelDuringRunEndsWithCancelled) {
  request_job_cancel();
  std::promise<void> release;
  start_held_job("backup", release.get_future().share(), {});
  release.set_value();
  EXPECT_FALSE(wait_for_job().error);

  std::promise<void> held;
  EventLog log;
  start_held_job("backup", held.get_future().share(), log.sink());
  request_job_cancel();
  held.set_value();
  const JobStatus s = wait_for_job();
  EXPECT_EQ(s.error, "Cancelled");
  EXPECT_FALSE(s.result);
  ASSERT_FALSE(log.copy().empty());
  EXPECT_TRUE(log.copy().back().finished);
}

TEST(JobSlot, ProgressEventsAreThinnedToOneIn200MsButTheSlotStaysCurrent) {
  std::promise<void> release;
  EventLog log;
  std::promise<void> reported;
  start_held_job("export", release.get_future().share(), log.sink(), [&](JobProgress& p) {
    p.report(1, 10, "a");  // sent: the first
    std::this_thread::sleep_for(50ms);
    p.report(2, 10, "b");  // dropped
    std::this_thread::sleep_for(250ms);
    p.report(3, 10, "c");  // sent: 300 ms after the first
    p.report(4, 10, "d");  // dropped
    reported.set_value();
  });
  reported.get_future().wait();
  const JobStatus now = *job_status_snapshot();
  EXPECT_EQ(now.done, 4u);
  EXPECT_EQ(now.text, "d");
  release.set_value();
  wait_for_job();
  const auto events = log.copy();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].text, "a");
  EXPECT_EQ(events[1].text, "c");
  // The end is never held back, even right after a progress event.
  EXPECT_TRUE(events[2].finished);
  EXPECT_EQ(events[2].done, 4u);
}

TEST(JobSlot, StatusTextsAreEscapedAsJson) {
  JobStatus s{.kind = "import", .text = "a \"b\"\n\\", .finished = true, .error = "x\ty"};
  EXPECT_EQ(
      write_job_status_json(s),
      R"({"kind":"import","done":0,"total":0,"text":"a \"b\"\n\\","finished":true,"error":"x\ty","result":null})");
}

}  // namespace
}  // namespace qs::test
