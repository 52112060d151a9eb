// The frame of changing operations: the change limit, the scope check before the transaction, the
// commit before the announcement, wake-ups before the event, and the scope filter of sync states.
#include <gtest/gtest.h>

#include <atomic>

#include "mail/change_frame.hpp"
#include "mail/texts.hpp"
#include "mail_fixture.hpp"
#include "store/message_store_fixture.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/channel.hpp"

namespace qs::test {
namespace {

TEST(ChangeLimit, AcceptsUpToTheLimit) {
  EXPECT_EQ(error_of([] { check_change_limit(0); }), "<no error>");
  EXPECT_EQ(error_of([] { check_change_limit(100000); }), "<no error>");
  EXPECT_EQ(error_of([] { check_change_limit(100001); }), mail_texts::kTooManyMessages);
}

TEST(ScopeFilter, KeepsTheStatusesOfTheScope) {
  const std::map<std::int64_t, nlohmann::json> statuses = {
      {1, {{"account_id", 1}, {"state", "idle"}, {"text", ""}}},
      {2, {{"account_id", 2}, {"state", "error"}, {"text", "x"}}},
      {3, {{"state", "idle"}}},                        // no account id
      {4, {{"account_id", 2.0}}},                      // not an integer
      {5, {{"account_id", 18446744073709551615ULL}}},  // above the signed range
      {6, {{"account_id", -1}}},
  };
  EXPECT_EQ(filter_by_scope(Scope::all_accounts(), statuses).size(), 6u);
  EXPECT_EQ(filter_by_scope(Scope::only({2}), statuses), (std::vector<nlohmann::json>{statuses.at(2)}));
  EXPECT_EQ(filter_by_scope(Scope::only({-1, 1}), statuses),
            (std::vector<nlohmann::json>{statuses.at(1), statuses.at(6)}));
  EXPECT_TRUE(filter_by_scope(Scope::only({}), statuses).empty());
}

class ChangeFrame : public MailHostTest {
 protected:
  void SetUp() override {
    MailHostTest::SetUp();
    add_account(3, "three");
    add_account(7, "seven");
    inbox3_ = add_folder(3, "INBOX", "inbox");
    inbox7_ = add_folder(7, "INBOX", "inbox");
    m3_ = add_message(3, inbox3_, {});
    m7_ = add_message(7, inbox7_, {});
    auto [s3, r3] = make_channel<SyncRequest>();
    auto [s7, r7] = make_channel<SyncRequest>();
    recv3_ = std::move(r3);
    recv7_ = std::move(r7);
    auto workers = state().workers().lock();
    workers->emplace(3, SyncWorkerHandle{s3, std::make_shared<StopSignal>()});
    workers->emplace(7, SyncWorkerHandle{s7, std::make_shared<StopSignal>()});
  }
  void TearDown() override {
    state().workers().lock()->clear();
    MailHostTest::TearDown();
  }

  std::vector<EventRecord> mail_changed() {
    std::vector<EventRecord> out;
    for (const EventRecord& e : host().shell().events())
      if (e.name == "mail-changed") out.push_back(e);
    return out;
  }

  // Flags the messages and names their accounts, as a changing operation does.
  TouchedAccounts flag(Txn& txn, const std::vector<std::int64_t>& ids) {
    TouchedAccounts touched;
    for (std::int64_t id : ids) {
      sql_execute(txn.db(), "UPDATE messages SET flagged = 1 WHERE id = ?1", {id});
      touched.insert(scalar_in(txn.db(), "SELECT account_id FROM messages WHERE id = " + std::to_string(id)));
    }
    return touched;
  }
  static std::int64_t scalar_in(Db& db, const std::string& sql) {
    Stmt st = db.prepare(sql);
    return st.step() ? st.get_i64(0) : -1;
  }

  std::int64_t inbox3_ = 0, inbox7_ = 0, m3_ = 0, m7_ = 0;
  std::optional<Receiver<SyncRequest>> recv3_, recv7_;
};

TEST_F(ChangeFrame, CommitsThenWakesTheTouchedAccountsThenAnnounces) {
  const Scope scope = Scope::only({3, 7});
  run_message_change(state().mail(), scope, {m3_, m7_}, [&](Txn& txn) { return flag(txn, {m3_, m7_}); });
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE flagged = 1"), 2);
  EXPECT_EQ(recv3_->try_recv(), std::optional(SyncRequest::Changes));
  EXPECT_EQ(recv7_->try_recv(), std::optional(SyncRequest::Changes));
  const auto events = mail_changed();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, R"({"account_id":null,"accounts":[3,7]})");
}

TEST_F(ChangeFrame, RefusalsChangeAndAnnounceNothing) {
  bool ran = false;
  auto change = [&](Txn&) {
    ran = true;
    return TouchedAccounts{};
  };
  // A message of account 7 seen through a session of account 3.
  EXPECT_EQ(error_of([&] {
              run_message_change(state().mail(), Scope::only({3}), {m3_, m7_}, change);
            }),
            store_texts::kNotAvailable);
  std::vector<std::int64_t> too_many(kMaxChangeIds + 1, m3_);
  // The limit is checked before the lock: it holds even while another caller has the connection.
  {
    auto busy = state().main_db.lock();
    EXPECT_EQ(error_of([&] { run_message_change(state().mail(), Scope::all_accounts(), too_many, change); }),
              mail_texts::kTooManyMessages);
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(mail_changed().empty());
  EXPECT_EQ(recv3_->try_recv(), std::nullopt);
}

TEST_F(ChangeFrame, AFailedChangeRollsBackAndIsNotAnnounced) {
  EXPECT_EQ(error_of([&] {
              run_message_change(state().mail(), Scope::all_accounts(), {m3_}, [&](Txn& txn) -> TouchedAccounts {
                flag(txn, {m3_});
                throw AppError("disk full");
              });
            }),
            "disk full");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE flagged = 1"), 0);
  EXPECT_TRUE(mail_changed().empty());
}

TEST_F(ChangeFrame, AnEmptySetStillAnnounces) {
  notify_mail_changed(state().mail(), {});
  const auto events = mail_changed();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload_json, R"({"account_id":null,"accounts":[]})");
  EXPECT_EQ(recv3_->try_recv(), std::nullopt);
}

}  // namespace
}  // namespace qs::test
