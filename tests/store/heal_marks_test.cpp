// Messages that the last version marked as unreadable whatever made their reader fail, read again
// through real readers: honest ones get back every field storing derives, a message that fails by
// its own fault keeps its mark, a missing reader leaves the list for the next start, and the step
// never runs a second time.
#include "store/heal_marks.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "content/attachment_fixtures.hpp"
#include "content/no_reader.hpp"
#include "store/message_store_fixture.hpp"
#include "store/migrations.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"

namespace qs {
namespace {

constexpr const char* kPlain =
    "From: Ann Example <ann@example.com>\r\nTo: Bob <bob@example.com>\r\nCc: cy@example.com\r\n"
    "Subject: quarterly figures\r\nDate: Mon, 14 Dec 2026 05:21:31 +0000\r\nMessage-ID: <plain@example.com>\r\n"
    "In-Reply-To: <earlier@example.com>\r\nReferences: <first@example.com> <earlier@example.com>\r\n\r\n"
    "The figures are in: turnover rose by a tenth.\r\n";
// gumbo aborts on this markup, so its HTML is this message's own failure.
constexpr const char* kAborting =
    "From: Eve <eve@example.com>\r\nSubject: broken page\r\nDate: Tue, 15 Dec 2026 08:00:00 +0000\r\n"
    "Content-Type: text/html\r\n\r\n<table><svg><desc></svg ><![CDATA[x]]>y";

class HealMarks : public test::MessageStoreTest {
 protected:
  void SetUp() override {
    MessageStoreTest::SetUp();
    folder_ = add_folder(1, "INBOX", "inbox");
  }
  void TearDown() override {
    set_reader_limits(default_reader_limits());
    MessageStoreTest::TearDown();
  }

  std::int64_t store(const std::string& raw) {
    Txn txn(db_);
    MessageInput in;
    in.raw = raw;
    in.account_id = 1;
    in.folder_id = folder_;
    in.uid = static_cast<std::uint32_t>(++uids_);
    in.arrival = 1700000000;
    const std::int64_t id = store_message(txn, dir(), in);
    txn.commit();
    return id;
  }

  // Everything storing derived from the message, its full-text row included.
  std::string derived(std::int64_t id) {
    Stmt st = db_.prepare(
        "SELECT m.subject, m.from_name, m.from_addr, m.to_text, m.cc_text, m.date, m.has_attach, m.preview, "
        "m.message_id, m.in_reply_to, m.refs, m.read_failure, m.fts_id, f.subject, f.sender, f.recipients, "
        "f.body, f.attachments FROM messages m LEFT JOIN msg_fts f ON f.rowid = m.fts_id WHERE m.id = ?1");
    st.bind(1, id);
    if (!st.step()) return "(gone)";
    std::string out;
    for (int c = 0; c < 18; ++c) out += (st.is_null(c) ? "NULL" : st.get_text(c)) + "|";
    return out;
  }

  // What the last version kept of a message it could not read: the linear reading of its header
  // section, no text, no attachments, the arrival for a date.
  void mark_as_the_last_version_did(std::int64_t id) {
    sql_execute(db_,
                "UPDATE msg_fts SET subject = 'lost', body = '', attachments = '' "
                "WHERE rowid = (SELECT fts_id FROM messages WHERE id = ?1)",
                {id});
    sql_execute(db_,
                "UPDATE messages SET read_failure = 2, subject = 'lost', has_attach = 0, preview = '', "
                "date = 1700000000, att_indexed = 1 WHERE id = ?1",
                {id});
  }

  // The upgrade: the store's migrations from the last version's on.
  void upgrade() {
    db_.exec_batch("PRAGMA user_version = 8");
    run_migrations(db_);
  }

  std::int64_t folder_ = 0;
  int uids_ = 0;
};

TEST_F(HealMarks, HonestMessagesGetTheirFieldsBackAndOwnFailuresKeepTheirMarks) {
  // Little memory for readers: the large message passes the ceiling, the others fit.
  ReaderLimits limits = default_reader_limits();
  limits.memory = 16u << 20;
  set_reader_limits(limits);
  std::string large =
      "From: Dan <dan@example.com>\r\nSubject: scans\r\nContent-Type: text/plain\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n";
  while (large.size() < (24u << 20)) large += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\r\n";

  const std::int64_t plain = store(kPlain);
  const std::int64_t attached =
      store(test::message_with({{"notes.txt", "text/plain", "remember the milk"}}, "shopping list"));
  const std::int64_t aborting = store(kAborting);
  const std::int64_t too_large = store(large);
  const struct {
    const char* name;
    std::int64_t id;
    std::int64_t stored_mark;  // as this version stores it
    bool marked_by_the_last_version;
  } rows[] = {
      {"an ordinary message", plain, 0, true},
      {"a message with an attachment", attached, 0, true},
      {"a message whose HTML aborts the parser", aborting, 1, true},
      {"a message past the readers' memory ceiling", too_large, 2, false},
  };
  std::map<std::int64_t, std::string> as_stored;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    as_stored[r.id] = derived(r.id);
    EXPECT_EQ(count("SELECT read_failure FROM messages WHERE id = " + std::to_string(r.id)), r.stored_mark);
    if (r.marked_by_the_last_version) mark_as_the_last_version_did(r.id);
  }

  upgrade();
  EXPECT_EQ(count("SELECT count(*) FROM marks_to_heal"), 4);
  const HealPass pass = heal_marked_messages(db_, dir(), false);
  EXPECT_EQ(pass.read, 4u);
  EXPECT_EQ(pass.healed, 3u);
  EXPECT_FALSE(pass.waits_for_reader);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(derived(r.id), as_stored[r.id]);
  }
  // The attachment indexer takes it again.
  EXPECT_EQ(count("SELECT att_indexed FROM messages WHERE id = " + std::to_string(attached)), 0);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'body : turnover'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM marks_to_heal"), 0);

  // A mark made from now on is this version's own verdict: the step has run and reads nothing again.
  mark_as_the_last_version_did(plain);
  run_migrations(db_);
  EXPECT_EQ(heal_marked_messages(db_, dir(), false).read, 0u);
  EXPECT_EQ(count("SELECT read_failure FROM messages WHERE id = " + std::to_string(plain)), 2);
}

TEST_F(HealMarks, WithoutAReaderTheMarksWaitForTheNextStart) {
  const std::int64_t plain = store(kPlain);
  const std::string as_stored = derived(plain);
  mark_as_the_last_version_did(plain);
  const std::string as_marked = derived(plain);
  upgrade();
  {
    const test::NoReader none;
    const HealPass pass = heal_marked_messages(db_, dir(), false);
    EXPECT_TRUE(pass.waits_for_reader);
    EXPECT_EQ(pass.read, 0u);
  }
  EXPECT_EQ(derived(plain), as_marked);
  EXPECT_EQ(count("SELECT count(*) FROM marks_to_heal"), 1);

  const HealPass next_start = heal_marked_messages(db_, dir(), false);
  EXPECT_EQ(next_start.healed, 1u);
  EXPECT_EQ(derived(plain), as_stored);
}

}  // namespace
}  // namespace qs
