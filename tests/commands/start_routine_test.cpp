// The start routine through the headless host, on a data directory left by an earlier run: the
// file removals of a deletion whose process was killed are finished, the file a killed transaction
// wrote is removed, the data directory is made
// private, and the attachment indexer runs, so a stored PDF's words answer a search once the user
// turns the setting on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "commands/host_fixture.hpp"
#include "content/attachment_fixtures.hpp"
#include "store/db.hpp"
#include "store/message_files.hpp"
#include "store/schema.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"
#include "store/write_mark.hpp"
#include "support/thread_names.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using StartRoutine = test::HostTest;

TEST_F(StartRoutine, FinishesLeftRemovalsMakesTheDirectoryPrivateAndRunsTheIndexer) {
  open_key_set(dir());
  std::int64_t account = 0, kept = 0;
  const std::int64_t left_behind = 999, never_committed = 1001;
  {
    Db db = open_database(dir() / "quillstork.db", kWorkerCacheKib);
    apply_schema(db);
    // An archive-only account: no sync worker tries to reach a server.
    sql_execute(db,
                "INSERT INTO accounts(name, email, username, imap_host, imap_port, imap_security, smtp_host, "
                "smtp_port, smtp_security, archive) VALUES('Kept', 'k@example.com', 'k', 'imap.example.com', 993, "
                "'tls', 'smtp.example.com', 465, 'tls', 1)");
    account = db.last_insert_rowid();
    sql_execute(db, "INSERT INTO folders(account_id, path, name, role) VALUES(?1, 'INBOX', 'Inbox', 'inbox')",
                {account});
    MessageInput in;
    in.raw = test::message_with({{"invoice.pdf", "application/pdf", test::text_pdf("pdfword total")}});
    in.account_id = account;
    in.folder_id = db.last_insert_rowid();
    in.arrival = 1700000000;
    Txn txn(db);
    kept = store_message(txn, dir(), in);
    txn.commit();
    // Ids up to 1000 were committed. What a process killed between a deletion's commit and its file
    // removal leaves:
    sql_execute(db, "UPDATE sqlite_sequence SET seq = 1000 WHERE name = 'messages'");
    write_raw_message(dir(), account, left_behind, "Subject: deleted\r\n\r\ngone");
    sql_execute(db, "INSERT INTO pending_removals(message_id, account_id) VALUES(?1, ?2)", {left_behind, account});
    // and what a process killed before its transaction's commit leaves.
    reserve_message_file_ids(dir(), never_committed);
    write_raw_message(dir(), account, never_committed, "Subject: never committed\r\n\r\n");
  }
  ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);

  test::HeadlessHost& host = start();
  EXPECT_FALSE(fs::exists(sealed_message_path(dir(), account, left_behind)));
  EXPECT_FALSE(fs::exists(sealed_message_path(dir(), account, never_committed)));
  EXPECT_TRUE(fs::exists(sealed_message_path(dir(), account, kept)));
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The thread names itself once it runs.
  const auto named_by = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!test::thread_running("qs-indexer") && std::chrono::steady_clock::now() < named_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(test::thread_running("qs-indexer"));

  test::Answer set = host.call("set_setting", R"({"key": "index_attachments", "value": "1"})");
  ASSERT_TRUE(set.ok) << set.json;
  const std::string hit = "\"id\":" + std::to_string(kept);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    answer = host.call("search_messages", R"({"query": "pdfword", "limit": 50})").json;
    if (answer.find(hit) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_NE(answer.find(hit), std::string::npos) << answer;
}

}  // namespace
}  // namespace qs
