// A message that no reader process can read, among ordinary ones on a real Dovecot: the sync stores
// all of them and goes on; the hostile one keeps what its header section says, is found by it, is
// marked so that nothing reads it again, and opens with a notice. A reader that cannot be started
// at all is no message's fault: nothing is stored until one can.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "content/no_reader.hpp"
#include "content/reader/pool.hpp"
#include "content/reader_processes.hpp"
#include "content/texts.hpp"
#include "mail/detail.hpp"
#include "mail/search.hpp"
#include "store/db.hpp"
#include "sync/workers.hpp"
#include "sync_fixture.hpp"

namespace qs {
namespace {

using ::testing::ElementsAre;

class UnreadableMail : public test::SyncTest {
 protected:
  void TearDown() override {
    set_reader_limits(default_reader_limits());
    SyncTest::TearDown();
  }
};

TEST_F(UnreadableMail, IsStoredFoundMarkedAndShownWithANotice) {
  // Readers with little memory: the large message passes their ceiling, the small ones fit.
  ReaderLimits limits = default_reader_limits();
  limits.memory = 16u << 20;
  set_reader_limits(limits);
  start_imap();
  imap().seed("alice", "INBOX",
              {test::make_message("a@example.com", "first"),
               test::make_message("hostile@example.com", "quarterly figures", 24u << 20),
               test::make_message("b@example.com", "second"), test::make_message("c@example.com", "third")});
  const std::int64_t account = add_account();
  sync_account(*ctx_, db_, account, slot_, PassMode::Full);
  const std::int64_t inbox = folder_id(account, "INBOX");
  EXPECT_THAT(stored(inbox), ElementsAre("1", "2", "3", "4"));

  Stmt st = db_.prepare(
      "SELECT id, subject, from_name, from_addr, read_failure FROM messages WHERE message_id = 'hostile@example.com'");
  ASSERT_TRUE(st.step());
  const std::int64_t hostile = st.get_i64(0);
  EXPECT_EQ(st.get_text(1), "quarterly figures");
  EXPECT_EQ(st.get_text(2), "Ann Example");
  EXPECT_EQ(st.get_text(3), "ann@example.com");
  EXPECT_EQ(st.get_i64(4), static_cast<std::int64_t>(ReadFailure::Message));
  Stmt others = db_.prepare("SELECT count(*) FROM messages WHERE folder_id = ?1 AND read_failure = 0");
  others.bind(1, inbox);
  ASSERT_TRUE(others.step());
  EXPECT_EQ(others.get_i64(0), 3);

  Guarded<Db> main_db(open_database(ctx_->db_path, 2048));
  const Scope scope = Scope::all_accounts();
  const SearchResult found = search_messages_in_scope(main_db, scope, "quarterly", 10);
  ASSERT_EQ(found.rows.size(), 1u);
  EXPECT_EQ(found.rows[0].id, hostile);

  const MessageDetail shown = get_message_in_scope(main_db, dir(), scope, hostile);
  EXPECT_EQ(shown.subject, "quarterly figures");
  EXPECT_NE(shown.html.find(content_texts::kMessageNotReadSafely), std::string::npos) << shown.html;
  EXPECT_TRUE(shown.attachments.empty());

  // A second pass fetches no message again, so no reader is asked about the hostile one.
  const size_t fetched = client_lines_matching("alice", "BODY.PEEK[]").size();
  sync_account(*ctx_, db_, account, slot_, PassMode::Full);
  EXPECT_EQ(client_lines_matching("alice", "BODY.PEEK[]").size(), fetched);
  EXPECT_THAT(stored(inbox), ElementsAre("1", "2", "3", "4"));
}

size_t count_of(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

// One message of a folder ends every reader that reads it: by a breakpoint instruction (its own
// signal), or because something outside kills each (the same cause each time, while readers read
// the other mail). It is marked, by the first pass or the second, the others are stored unmarked,
// and one marked only because its failures followed it is listed to be read again at a later start.
class MessageThatEndsEveryReader : public UnreadableMail {
 protected:
  void expect_marked_and_folder_goes_on(const std::string& arguments, bool killed_from_outside) {
    start_imap();
    std::vector<std::string> mail = test::numbered_messages(20);
    mail.insert(mail.begin() + 10, test::make_message("hostile@example.com", "QS-HOSTILE"));
    imap().seed("alice", "INBOX", mail);
    set_reader_program_for_tests(test::test_reader(dir(), arguments));
    std::atomic<bool> done{false};
    std::thread killer([&] {
      while (killed_from_outside && !done)
        for (const pid_t pid : test::busy_readers(std::chrono::milliseconds(200))) ::kill(pid, SIGKILL);
    });
    const std::int64_t account = add_account();
    if (killed_from_outside) {
      EXPECT_THROW(sync_account(*ctx_, db_, account, slot_, PassMode::Full), ReaderUnavailable);
    }
    sync_account(*ctx_, db_, account, slot_, PassMode::Full);
    done = true;
    killer.join();
    set_reader_program_for_tests({});
    const std::int64_t inbox = folder_id(account, "INBOX");
    EXPECT_EQ(stored(inbox).size(), 21u);
    EXPECT_EQ(count("SELECT count(*) FROM messages WHERE read_failure = 0"), 20);
    Stmt st = db_.prepare(
        "SELECT read_failure, id IN (SELECT message_id FROM marks_to_heal) FROM messages "
        "WHERE message_id = 'hostile@example.com'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_i64(0), static_cast<std::int64_t>(ReadFailure::Message));
    EXPECT_EQ(st.get_i64(1) != 0, killed_from_outside);
  }
};

TEST_F(MessageThatEndsEveryReader, ByABreakpoint) { expect_marked_and_folder_goes_on("trap-on=QS-HOSTILE", false); }

TEST_F(MessageThatEndsEveryReader, ByBeingKilledFromOutside) {
  expect_marked_and_folder_goes_on("spin-on=QS-HOSTILE", true);
}

// A reader that cannot be started is no fault of the mail: nothing is stored or marked, the user
// sees the cause once per pass, and the pass after the reader is back stores every message.
TEST_F(UnreadableMail, WithoutAReaderNothingIsStoredAndALaterPassStoresEveryMessageUnmarked) {
  start_imap();
  imap().seed("alice", "INBOX", test::numbered_messages(40));
  imap().seed("alice", "Archive", test::numbered_messages(5, "a"));
  const std::int64_t account = add_account();
  const std::string error = "error Quillstork's reader could not be started: No such file or directory";
  {
    const test::NoReader none;
    start_sync_worker(ctx_, account, SyncTimings{.after_error = std::chrono::milliseconds(500)});
    ASSERT_TRUE(events_->wait_until([&](const test::EventLog& l) { return count_of(l.statuses(), error) >= 2; }));
    EXPECT_EQ(count("SELECT count(*) FROM messages"), 0);
  }
  ASSERT_TRUE(events_->wait_until([](const test::EventLog& l) { return count_of(l.statuses(), "idle") == 1; }));
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE read_failure = 0"), 45);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 45);
  // Each failed pass connected anew and said it once, with no second try of its own.
  const std::vector<std::string> statuses = events_->statuses();
  EXPECT_EQ(count_of(statuses, error) + 1, count_of(statuses, "syncing Connecting"));
  for (const std::string& s : statuses) EXPECT_TRUE(!s.starts_with("error") || s == error) << s;
}

}  // namespace
}  // namespace qs
