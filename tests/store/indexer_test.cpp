// The attachment indexer on a real encrypted store: the thread makes the words of .docx, .pdf and
// .txt attachments searchable once the setting is "1", does nothing for any other value, works
// newest first in batches of 20, and survives hostile attachments and missing message files.
#include "store/indexer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "content/attachment_fixtures.hpp"
#include "content/attachment_text.hpp"
#include "content/no_reader.hpp"
#include "store/message_files.hpp"
#include "store/message_store_fixture.hpp"
#include "store/settings.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using test::Attachment;
using test::make_zip;
using test::message_with;
using test::word_xml;

class Indexer : public test::MessageStoreTest {
 protected:
  void SetUp() override {
    MessageStoreTest::SetUp();
    folder_ = add_folder(1, "INBOX", "inbox");
  }

  std::int64_t store(const std::string& raw) {
    Txn txn(db_);
    MessageInput in;
    in.raw = raw;
    in.account_id = 1;
    in.folder_id = folder_;
    in.arrival = 1700000000;
    std::int64_t id = store_message(txn, dir(), in);
    txn.commit();
    return id;
  }

  // Messages whose attachments hold `word`.
  std::int64_t hits(const std::string& word) {
    Stmt st = db_.prepare("SELECT count(*) FROM msg_fts WHERE msg_fts MATCH ?1");
    st.bind(1, "attachments : " + word);
    return st.step() ? st.get_i64(0) : -1;
  }
  std::string attachments_of(std::int64_t id) {
    Stmt st = db_.prepare("SELECT attachments FROM msg_fts WHERE rowid = (SELECT fts_id FROM messages WHERE id = ?1)");
    st.bind(1, id);
    return st.step() ? st.get_text(0) : "(no row)";
  }
  std::int64_t unindexed() { return count("SELECT count(*) FROM messages WHERE has_attach = 1 AND att_indexed = 0"); }

  std::int64_t folder_ = 0;
};

TEST_F(Indexer, TheThreadMakesAttachmentWordsSearchable) {
  store(message_with({{"report.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                       make_zip({{"word/document.xml", word_xml("quarterly docxword")}})}}));
  store(message_with({{"invoice.pdf", "application/pdf", test::text_pdf("pdfword total")}}));
  store(message_with({{"notes.txt", "text/plain", "remember txtword"}}));
  write_setting(db_, "index_attachments", "1");

  auto [wake, wakes] = make_channel<Wake>();
  std::thread thread = start_attachment_indexer(std::move(wakes), dir() / "quillstork.db", dir());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (unindexed() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(unindexed(), 0);
  for (const char* word : {"docxword", "quarterly", "pdfword", "txtword", "report", "invoice"}) {
    EXPECT_EQ(hits(word), 1) << word;
  }

  // Writing the setting wakes the thread at once; a new message is indexed without the 120 s wait.
  store(message_with({{"later.txt", "text/plain", "afterwakeword"}}));
  wake.send(Wake{});
  const auto second = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (hits("afterwakeword") == 0 && std::chrono::steady_clock::now() < second) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(hits("afterwakeword"), 1);

  { auto drop = std::move(wake); }  // no sender left: the thread ends
  thread.join();
}

// Every commit adds a full-text segment; the idle thread merges them, whatever the setting.
TEST_F(Indexer, TheIdleThreadMergesTheFullTextSegments) {
  sql_execute(db_, "INSERT INTO msg_fts(msg_fts, rank) VALUES('automerge', 0)");  // only the thread merges
  for (int i = 0; i < 24; ++i) store(message_with({}, "mergeword" + std::to_string(i)));
  const std::string segments = "SELECT count(DISTINCT segid) FROM msg_fts_idx";
  ASSERT_GT(count(segments), 4);

  auto [wake, wakes] = make_channel<Wake>();
  std::thread thread = start_attachment_indexer(std::move(wakes), dir() / "quillstork.db", dir());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count(segments) > 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_LE(count(segments), 2);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'mergeword*'"), 24);
  EXPECT_EQ(count("SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'mergeword17'"), 1);
  // Once merged, a step finds nothing left to do.
  EXPECT_FALSE(merge_full_text_step(db_));

  { auto drop = std::move(wake); }
  thread.join();
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(Indexer, AReaderThatCannotStartLeavesTheMessageUnmarkedAndIsNotAskedOverAndOver) {
  // Unmerged segments keep the thread merging, with a short pause between steps.
  sql_execute(db_, "INSERT INTO msg_fts(msg_fts, rank) VALUES('automerge', 0)");
  for (int i = 0; i < 8; ++i) store(message_with({}, "segment" + std::to_string(i)));
  store(message_with({{"notes.txt", "text/plain", "laterword"}}));
  write_setting(db_, "index_attachments", "1");
  std::optional<test::NoReader> none(std::in_place);
  EXPECT_THROW(index_next_batch(db_, dir()), ReaderUnavailable);
  EXPECT_EQ(unindexed(), 1);

  testing::internal::CaptureStderr();
  auto [wake, wakes] = make_channel<Wake>();
  std::thread thread = start_attachment_indexer(std::move(wakes), dir() / "quillstork.db", dir());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(occurrences(log, "attachment indexer waits: Quillstork's reader could not be started"), 1u) << log;
  EXPECT_EQ(unindexed(), 1);

  // Woken with a reader back, it indexes the message in its next batch.
  none.reset();
  wake.send(Wake{});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (hits("laterword") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(hits("laterword"), 1);
  { auto drop = std::move(wake); }
  thread.join();
}

TEST_F(Indexer, OnlyTheExactValueOneTurnsItOn) {
  store(message_with({{"notes.txt", "text/plain", "hiddenword"}}));
  for (const char* value : {"true", "1 ", " 1", "0", "yes"}) {
    write_setting(db_, "index_attachments", value);
    EXPECT_EQ(index_next_batch(db_, dir()), 0u) << value;
  }
  sql_execute(db_, "DELETE FROM settings WHERE key = 'index_attachments'");
  EXPECT_EQ(index_next_batch(db_, dir()), 0u);
  EXPECT_EQ(unindexed(), 1);
  EXPECT_EQ(hits("hiddenword"), 0);
}

TEST_F(Indexer, NewestFirstTwentyAtATime) {
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 25; ++i) ids.push_back(store(message_with({{"n.txt", "text/plain", "w" + std::to_string(i)}})));
  write_setting(db_, "index_attachments", "1");
  EXPECT_EQ(index_next_batch(db_, dir()), 20u);
  EXPECT_EQ(count("SELECT min(id) FROM messages WHERE att_indexed = 1"), ids[5]);
  EXPECT_EQ(index_next_batch(db_, dir()), 5u);
  EXPECT_EQ(index_next_batch(db_, dir()), 0u);
}

TEST_F(Indexer, HostileOrMissingFilesAreMarkedAndTheThreadGoesOn) {
  const std::int64_t bomb =
      store(message_with({{"bomb.docx", "application/octet-stream", test::zip_bomb(31u << 20, 130)},
                          {"beside.txt", "text/plain", "besidebombword"}}));
  const std::int64_t pdf = store(message_with(
      {{"crash.pdf", "application/pdf", test::memory_bomb_pdf()}, {"fine.txt", "text/plain", "besidepdfword"}}));
  const std::int64_t missing = store(message_with({{"gone.txt", "text/plain", "goneword"}}));
  fs::remove(sealed_message_path(dir(), 1, missing));
  const std::string names_before = attachments_of(missing);
  const std::int64_t last = store(message_with({{"last.txt", "text/plain", "lastword"}}));
  write_setting(db_, "index_attachments", "1");

  testing::internal::CaptureStderr();
  EXPECT_EQ(index_next_batch(db_, dir()), 4u);
  // The one message left out says so in one line; the hostile attachments are indexed by name.
  EXPECT_EQ(
      testing::internal::GetCapturedStderr().rfind(
          "[quillstork] attachment indexer left out the attachments of message " + std::to_string(missing) + ": ", 0),
      0u);

  EXPECT_EQ(unindexed(), 0);
  for (const char* word : {"besidebombword", "besidepdfword", "lastword", "bomb", "crash"}) {
    EXPECT_EQ(hits(word), 1) << word;
  }
  EXPECT_EQ(hits("goneword"), 0);
  EXPECT_EQ(attachments_of(missing), names_before);  // unchanged
  (void)bomb;
  (void)pdf;
  (void)last;
}

TEST_F(Indexer, ADatabaseThatCannotBeOpenedEndsTheThreadWithALogLine) {
  auto [wake, woken] = make_channel<Wake>();  // kept: only the failed opening may end the thread
  testing::internal::CaptureStderr();
  attachment_indexer(std::move(woken), dir() / "no-such-folder" / "quillstork.db", dir());
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                "[quillstork] attachment indexer stopped: cannot open the database: ", 0),
            0u);
}

TEST_F(Indexer, TheSizeLimitOfOneAttachment) {
  // Exactly 30 MiB is read; one byte more and only the name is indexed.
  std::string at_limit(kIndexedAttachmentBytes, ' ');
  at_limit.replace(0, 10, "limitword ");
  std::string over = at_limit + " ";
  over.replace(0, 10, "overword  ");
  store(message_with({{"at-limit.txt", "text/plain", at_limit}}));
  store(message_with({{"over-limit.txt", "text/plain", over}}));
  write_setting(db_, "index_attachments", "1");
  EXPECT_EQ(index_next_batch(db_, dir()), 2u);
  EXPECT_EQ(hits("limitword"), 1);
  EXPECT_EQ(hits("overword"), 0);
  EXPECT_EQ(hits("\"over-limit\""), 1);
}

}  // namespace
}  // namespace qs
