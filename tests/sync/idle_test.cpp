// The IDLE watcher against a scripted server: keep-alive lines do not end a cycle, news does, a
// cycle that runs out wakes the worker too, a stop cuts its cycle short, and a refused IDLE
// only pauses and reconnects. (Mail arriving through a real Dovecot is in worker_test.)
#include <gtest/gtest.h>

#include "support/scripted_peer.hpp"
#include "sync/idle.hpp"
#include "sync_fixture.hpp"

namespace qs {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;

class Idle : public test::SyncTest {
 protected:
  // Runs the watcher on its own thread with the worker's end of the channel here.
  void run(std::int64_t account, SyncTimings timings) {
    auto [sender, receiver] = make_channel<SyncRequest>();
    requests_ = std::make_unique<Receiver<SyncRequest>>(std::move(receiver));
    watcher_ = std::thread([this, account, sender = std::move(sender), timings]() mutable {
      idle_watcher(ctx_, account, std::move(sender), stop_, timings);
    });
  }
  void TearDown() override {
    stop_->set();
    if (watcher_.joinable()) watcher_.join();
    test::SyncTest::TearDown();
  }

  ScriptedPeer& signed_in(ScriptedPeer& peer) {
    return peer.starttls()
        .server("* OK ready")
        .client("{tag} LOGIN \"alice\" \"secret\"")
        .server("{tag} OK signed in")
        .client("{tag} SELECT \"INBOX\"")
        .server("* 0 EXISTS")
        .server("{tag} OK [READ-WRITE] selected");
  }

  // One more cycle, during which the worker is stopped: the stop cuts the connection at once.
  void stopped_during_next_cycle(ScriptedPeer& peer) {
    peer.client("{tag} IDLE")
        .server("+ idling")
        .check("stop the worker",
               [this] {
                 stop_started_ = std::chrono::steady_clock::now();
                 stop_->set();
                 return std::string();
               })
        .client_closes();
  }

  std::shared_ptr<StopSignal> stop_ = std::make_shared<StopSignal>();
  std::chrono::steady_clock::time_point stop_started_;
  std::unique_ptr<Receiver<SyncRequest>> requests_;
  std::thread watcher_;
};

TEST_F(Idle, KeepAlivesDoNotEndACycleNewsAndTimeOutsDo) {
  ScriptedPeer peer;
  signed_in(peer)
      .client("{tag} IDLE")
      .server("+ idling")
      .server("* ok STILL here")  // any letter case
      .pause(1s)
      .server("* 1 EXISTS")
      .client("DONE")
      .server("{tag} OK IDLE done")
      .client("{tag} IDLE")
      .server("+ idling")
      .client("DONE")  // the cycle ran out
      .server("{tag} OK IDLE done");
  stopped_during_next_cycle(peer);
  peer.start();
  std::int64_t id = add_account("alice", "secret", false, peer.port());
  const auto started = std::chrono::steady_clock::now();
  run(id, {.idle_cycle = 1500ms});

  // The first wake-up waits for the news, not for the keep-alive.
  auto first = requests_->recv_for(10s);
  ASSERT_EQ(first, std::optional(SyncRequest::Inbox));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  // The next cycle hears nothing and runs out: a wake-up all the same.
  EXPECT_EQ(requests_->recv_for(10s), std::optional(SyncRequest::Inbox));
  // Stopped during the third cycle: it ends at once, without a wake-up.
  watcher_.join();
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_FALSE(requests_->try_recv());
  EXPECT_TRUE(peer.finish());
  EXPECT_LT(ended - stop_started_, 1s);  // the cycle of 1.5 s did not run out
  EXPECT_TRUE(events_->all().empty());
}

TEST_F(Idle, ARefusedIdlePausesAndReconnectsQuietly) {
  ScriptedPeer peer;
  signed_in(peer).client("{tag} IDLE").server("{tag} NO [ALERT] not now").next_connection();
  signed_in(peer).client("{tag} IDLE").server("{tag} BAD idle what").next_connection();
  signed_in(peer).client("{tag} IDLE").server("+ idling").client("DONE").server("{tag} OK done");
  stopped_during_next_cycle(peer);
  peer.start();
  std::int64_t id = add_account("alice", "secret", false, peer.port());
  run(id, {.idle_cycle = 300ms, .idle_pause_steps = 3, .idle_pause_step = 50ms});

  // Two refusals, then a cycle that runs out: one wake-up, and nothing shown anywhere.
  watcher_.join();
  EXPECT_EQ(requests_->try_recv(), std::optional(SyncRequest::Inbox));
  EXPECT_FALSE(requests_->try_recv());
  EXPECT_TRUE(peer.finish());
  EXPECT_TRUE(events_->all().empty());
}

}  // namespace
}  // namespace qs
