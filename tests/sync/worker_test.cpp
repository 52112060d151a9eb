// Sync workers and their IDLE watchers running on their own threads against a real Dovecot: the
// statuses of a first pass, named threads, mail arriving through IDLE, local changes on a wake-up,
// the retry on a dropped session, the waits after errors, stopping and restarting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "support/scripted_peer.hpp"
#include "support/thread_names.hpp"
#include "sync/ops.hpp"
#include "sync/status.hpp"
#include "sync/workers.hpp"
#include "sync_fixture.hpp"

namespace qs {
namespace {

using test::threads_named;

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

size_t count_of(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

class Worker : public test::SyncTest {
 protected:
  void start(std::int64_t id, SyncTimings timings = {}) { start_sync_worker(ctx_, id, timings); }
  bool wait_for_status(const std::string& status, size_t times = 1, std::chrono::milliseconds timeout = 30s) {
    return events_->wait_until([&](const test::EventLog& l) { return count_of(l.statuses(), status) >= times; },
                               timeout);
  }
  std::int64_t inbox_count(std::int64_t id) {
    return count("SELECT COUNT(*) FROM messages WHERE folder_id = " + std::to_string(folder_id(id, "INBOX")));
  }
};

TEST_F(Worker, FirstPassReportsItsStepsThenIdlesOnNamedThreads) {
  start_imap();
  imap().seed("alice", "INBOX", test::numbered_messages(65));
  std::int64_t id = add_account();
  start(id);
  ASSERT_TRUE(wait_for_status("idle"));
  EXPECT_THAT(events_->statuses(), ElementsAre("syncing Connecting", "syncing Checking folders", "syncing INBOX 0/65",
                                               "syncing INBOX 30/65", "syncing INBOX 60/65", "idle"));
  EXPECT_EQ(inbox_count(id), 65);
  EXPECT_EQ(threads_named("qs-sync-" + std::to_string(id)), 1u);
  EXPECT_TRUE(eventually([&] { return threads_named("qs-idle-" + std::to_string(id)) == 1; }));
  std::vector<std::int64_t> only = {id};
  auto kept = kept_sync_statuses(*ctx_, &only);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], nlohmann::json({{"account_id", id}, {"state", "idle"}, {"text", ""}}));
}

TEST_F(Worker, MailArrivingInTheInboxComesThroughIdle) {
  start_imap();
  std::int64_t id = add_account();
  start(id);
  ASSERT_TRUE(wait_for_status("idle"));
  ASSERT_TRUE(imap().wait_for_client_line("alice", "a\\d+ IDLE"));

  imap().seed("alice", "INBOX", {test::make_message("pushed@example.com", "pushed")});
  EXPECT_TRUE(events_->wait_until([](const test::EventLog& l) { return !l.named("new-mail").empty(); }, 15s));
  EXPECT_EQ(inbox_count(id), 1);
  // Only the inbox was looked at: no second folder listing.
  EXPECT_EQ(events_->named("folders-changed").size(), 1u);
}

TEST_F(Worker, LocalChangesGoOutOnAWakeUp) {
  start_imap();
  imap().seed("alice", "INBOX", test::numbered_messages(2));
  std::int64_t id = add_account();
  start(id);
  ASSERT_TRUE(wait_for_status("idle"));

  sql_execute(db_, "UPDATE messages SET seen = 1 WHERE uid = 2");
  enqueue_op(db_, id, Op{Op::Flags{"INBOX", {{2, std::nullopt}}, "\\Seen", true}});
  wake_sync(ctx_->workers, id, SyncRequest::Changes);
  EXPECT_TRUE(imap().wait_for_client_line("alice", "a\\d+ UID STORE 2 \\+FLAGS\\.SILENT \\(\\\\Seen\\)"));
  EXPECT_TRUE(eventually([&] { return imap().flags("alice", "INBOX", 2) == "\\Seen"; }));
  EXPECT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM ops") == 0; }));
}

TEST_F(Worker, ADroppedSessionIsRetriedAtOnceWithoutAnError) {
  start_imap({.without_capabilities = {"IDLE"}});
  std::int64_t id = add_account();
  start(id);
  ASSERT_TRUE(wait_for_status("idle"));
  imap().kick("alice");
  events_->clear();
  wake_sync(ctx_->workers, id, SyncRequest::Inbox);
  ASSERT_TRUE(wait_for_status("idle"));
  // The first try failed on the old session after announcing the inbox; the second connected anew.
  EXPECT_THAT(events_->statuses(), ElementsAre("syncing INBOX", "syncing Connecting", "syncing INBOX", "idle"));
  // No IDLE offered: no watcher.
  EXPECT_EQ(threads_named("qs-idle-" + std::to_string(id)), 0u);
}

TEST_F(Worker, FailedPassesShowTheErrorAndAreFullPassesUntilOneSucceeds) {
  start_imap();
  std::int64_t id = add_account("alice", "wrong");
  start(id, {.after_error = 300ms});
  const std::string error = "error sign-in failed: No Response: Authentication failed.";
  ASSERT_TRUE(wait_for_status(error, 2));  // the wait after an error runs out quickly here
  EXPECT_THAT(events_->statuses(), Contains("syncing Connecting"));

  // A changes request before the first good pass still runs a full pass.
  account_credential(id).write("secret");
  events_->clear();
  wake_sync(ctx_->workers, id, SyncRequest::Changes);
  ASSERT_TRUE(wait_for_status("idle"));
  EXPECT_THAT(events_->statuses(), Contains("syncing Checking folders"));
}

TEST_F(Worker, PassesRepeatWhenTheWaitRunsOut) {
  start_imap({.without_capabilities = {"IDLE"}});
  std::int64_t id = add_account();
  start(id, {.without_idle = 300ms});
  ASSERT_TRUE(wait_for_status("idle", 3));
  // Each wait that ran out asked for a full pass, on the same session.
  EXPECT_GE(count_of(events_->statuses(), "syncing Checking folders"), 3u);
  EXPECT_EQ(count_of(events_->statuses(), "syncing Connecting"), 1u);
}

TEST_F(Worker, ArchiveOnlyAccountsPassWithoutConnecting) {
  start_imap();
  std::int64_t id = add_account("alice", "secret", true);
  start(id, {.without_idle = 200ms});
  ASSERT_TRUE(wait_for_status("idle", 2));
  EXPECT_THAT(events_->statuses(), Not(Contains("syncing Connecting")));
  EXPECT_TRUE(imap().connections().empty());
}

TEST_F(Worker, StoppingEndsTheWorkerAndItsWatcher) {
  start_imap();
  std::int64_t id = add_account();
  start(id, {.idle_cycle = 1s});
  ASSERT_TRUE(wait_for_status("idle"));
  ASSERT_TRUE(eventually([&] { return threads_named("qs-idle-" + std::to_string(id)) == 1; }));

  stop_sync_worker(*ctx_, id);
  EXPECT_TRUE(ctx_->workers.lock()->empty());
  EXPECT_TRUE(wait_for_threads(10s));  // the watcher notices after its current cycle
  EXPECT_TRUE(imap().wait_for_client_line("alice", "a\\d+ LOGOUT"));
  std::vector<std::int64_t> only = {id};
  EXPECT_TRUE(kept_sync_statuses(*ctx_, &only).empty());
}

// A server that falls silent in the middle of a pass must not hold a stopped worker up for the
// read time-out: the stop cuts the blocked read short, and the cut is no error to show.
TEST_F(Worker, StoppingCutsABlockedReadShort) {
  test::ScriptedPeer peer(std::nullopt, 30s);
  std::promise<void> selecting;
  test::signed_in(peer)
      .client("{tag} LIST \"\" *")
      .server("* LIST () \"/\" INBOX")
      .server("{tag} OK listed")
      .client("{tag} SELECT \"INBOX\"")
      .check("the server falls silent",
             [&] {
               selecting.set_value();
               return std::string();
             })
      .client_closes();
  peer.start();
  std::int64_t id = add_account("alice", "secret", false, peer.port());
  start(id);
  ASSERT_EQ(selecting.get_future().wait_for(20s), std::future_status::ready);

  const auto stopped = std::chrono::steady_clock::now();
  stop_sync_worker(*ctx_, id);
  EXPECT_TRUE(wait_for_threads(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
  EXPECT_TRUE(peer.finish());
  EXPECT_THAT(events_->statuses(), Not(Contains(testing::StartsWith("error"))));
}

TEST_F(Worker, RestartingLeavesOneWorker) {
  start_imap({.without_capabilities = {"IDLE"}});
  std::int64_t id = add_account();
  start(id);
  start(id);
  EXPECT_EQ(ctx_->workers.lock()->size(), 1u);
  ASSERT_TRUE(wait_for_status("idle"));
  EXPECT_TRUE(eventually([&] { return threads_named("qs-sync-" + std::to_string(id)) == 1; }));
}

TEST_F(Worker, AWorkerOfAnAccountThatIsGoneEndsWithoutAStatus) {
  start_imap({.without_capabilities = {"IDLE"}});
  std::int64_t id = add_account();
  start(id);
  ASSERT_TRUE(wait_for_status("idle"));
  sql_execute(db_, "DELETE FROM accounts WHERE id = ?1", {id});
  events_->clear();
  wake_sync(ctx_->workers, id, SyncRequest::Inbox);
  EXPECT_TRUE(wait_for_threads(10s));
  EXPECT_THAT(events_->statuses(), Not(Contains(testing::StartsWith("error"))));
  EXPECT_EQ(ctx_->workers.lock()->size(), 1u);  // kept until the account is stopped
}

TEST_F(Worker, AStoreThatCannotBeOpenedEndsTheWorkerWithAnError) {
  ctx_->db_path = dir() / "missing" / "quillstork.db";
  start(7);
  EXPECT_TRUE(wait_for_threads(10s));
  auto statuses = events_->named("sync-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0]["state"], "error");
  EXPECT_THAT(statuses[0]["text"].get<std::string>(), testing::StartsWith("database: "));
  stop_sync_worker(*ctx_, 7);
}

}  // namespace
}  // namespace qs
