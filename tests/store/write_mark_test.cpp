#include "store/write_mark.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <future>
#include <optional>

#include "store/delete.hpp"
#include "store/message_files.hpp"
#include "store/message_store_fixture.hpp"
#include "store/schema.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;
using test::count_files;

class WriteMarkTest : public test::MessageStoreTest {
 protected:
  MessageInput input(std::int64_t account, std::int64_t folder, int n) {
    MessageInput in;
    in.raw = "Subject: message " + std::to_string(n) + "\r\n\r\nbody " + std::to_string(n) + "\r\n";
    in.account_id = account;
    in.folder_id = folder;
    in.arrival = 1700000000 + n;
    return in;
  }

  std::vector<std::int64_t> store_committed(std::int64_t account, std::int64_t folder, int n) {
    std::vector<std::int64_t> ids;
    Txn txn(db_);
    for (int i = 0; i < n; ++i) ids.push_back(store_message(txn, dir(), input(account, folder, i)));
    txn.commit();
    return ids;
  }

  // Runs `store` in a child process on its own connection, inside a transaction, then kills the
  // child with SIGKILL before the commit. The fixture's connection is closed across the fork.
  void killed_in_child(const std::function<void(Txn&)>& store) {
    db_.close();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        Db db = open_database(dir() / "quillstork.db", kWorkerCacheKib);
        Txn txn(db);
        store(txn);
        ::raise(SIGKILL);
      } catch (...) {
      }
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    db_ = open_database(dir() / "quillstork.db", kWorkerCacheKib);
  }

  bool readable(std::int64_t account, std::int64_t id) {
    try {
      read_message_body(dir(), account, id);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
};

// A process killed inside a transaction that stored mail (a first sync's batch, a move to another
// account, an import or a restore) leaves sealed files no row names; the next start removes them,
// and only them, before anything stores mail under those ids again.
TEST_F(WriteMarkTest, FilesOfAKilledTransactionGoAtTheNextStart) {
  struct Case {
    const char* name;
    int messages;
    bool prepared;  // the sync engine's and the moves' road; else one by one (import, restore, drafts)
  };
  // 1100 messages run past the ids the mark holds in reserve, within one batch.
  const Case cases[] = {{"batch", 30, true}, {"long batch", 1100, true}, {"one by one", 40, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t account = 7, other = 8;
    const std::int64_t folder = add_folder(account, std::string("INBOX ") + c.name);
    const std::int64_t other_folder = add_folder(other, std::string("INBOX ") + c.name);
    const std::vector<std::int64_t> kept = store_committed(account, folder, 3);
    const std::vector<std::int64_t> kept_other = store_committed(other, other_folder, 2);
    const size_t files_before = count_files(dir() / "mail", ".qsx");

    killed_in_child([&](Txn& txn) {
      if (c.prepared) {
        std::vector<PreparedMessage> batch;
        for (int i = 0; i < c.messages; ++i) batch.push_back(prepare_message(input(account, folder, i)));
        store_prepared(txn, dir(), batch);
      } else {
        for (int i = 0; i < c.messages; ++i) store_message(txn, dir(), input(account, folder, i));
      }
    });
    EXPECT_EQ(count_files(dir() / "mail", ".qsx"), files_before + static_cast<size_t>(c.messages));

    remove_uncommitted_files(db_, dir());
    EXPECT_EQ(count_files(dir() / "mail", ".qsx"), files_before);
    for (std::int64_t id : kept) EXPECT_TRUE(readable(account, id)) << id;
    for (std::int64_t id : kept_other) EXPECT_TRUE(readable(other, id)) << id;

    // The ids are handed out again, to mail of another account too: no stray copy stays beside it.
    const std::vector<std::int64_t> later = store_committed(other, other_folder, 1);
    EXPECT_EQ(later.front(), kept_other.back() + 1);
    EXPECT_FALSE(fs::exists(sealed_message_path(dir(), account, later.front())));
    EXPECT_EQ(count_files(dir() / "mail", ".qsx"), files_before + 1);
  }
}

// A mark that cannot tell how far the killed transaction went (a store from before the mark, a
// damaged mark, one far ahead): the start lists the folders instead and removes every sealed or
// temporary file above the committed ids, then writes the mark.
TEST_F(WriteMarkTest, WithoutAUsableMarkTheStartListsTheFolders) {
  const fs::path mark = dir() / "mail" / "write-mark";
  struct Case {
    const char* name;
    std::optional<std::string> mark;
  };
  const Case cases[] = {{"missing", std::nullopt}, {"damaged", "12x"}, {"far ahead", "999999999"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t folder = add_folder(3, std::string("INBOX ") + c.name);
    const std::vector<std::int64_t> kept = store_committed(3, folder, 2);
    const std::int64_t top = kept.back();
    write_raw_message(dir(), 3, top + 1, "Subject: stray\r\n\r\n");
    write_raw_message(dir(), 4, top + 2500, "Subject: stray\r\n\r\n");
    const fs::path cut = atomic_temp_path(sealed_message_path(dir(), 3, top + 3));
    fs::create_directories(cut.parent_path());
    write_file_plain(cut, "cut short");
    if (c.mark) {
      write_file_plain(mark, *c.mark);
    } else {
      fs::remove(mark);
    }

    remove_uncommitted_files(db_, dir());
    EXPECT_FALSE(fs::exists(sealed_message_path(dir(), 3, top + 1)));
    EXPECT_FALSE(fs::exists(sealed_message_path(dir(), 4, top + 2500)));
    EXPECT_EQ(count_files(dir() / "mail", ".tmp"), 0u);
    for (std::int64_t id : kept) EXPECT_TRUE(readable(3, id)) << id;
    EXPECT_EQ(read_file(mark), std::to_string(top));
  }
}

// A start on another connection while a batch is stored but not yet committed (a second process,
// or one that claimed the directory while the first was still ending): the start either waits for
// the store's write lock, and then sees the batch committed, or skips its clean-up; it never
// removes a file whose row then commits.
TEST_F(WriteMarkTest, AStartBesideAnOpenBatchRemovesNoneOfItsFiles) {
  struct Case {
    const char* name;
    bool waits;  // else the lock is not had within the start's busy time-out
  };
  for (const Case& c : {Case{"waits for the commit", true}, Case{"busy, skips the clean-up", false}}) {
    SCOPED_TRACE(c.name);
    const std::int64_t folder = add_folder(5, std::string("INBOX ") + c.name);
    store_committed(5, folder, 2);
    std::vector<PreparedMessage> batch;
    for (int i = 0; i < 30; ++i) batch.push_back(prepare_message(input(5, folder, i)));
    Txn txn(db_);
    const std::vector<std::int64_t> ids = store_prepared(txn, dir(), batch);
    for (std::int64_t id : ids) ASSERT_TRUE(fs::exists(sealed_message_path(dir(), 5, id))) << id;

    Db start_db = open_database(dir() / "quillstork.db", kWorkerCacheKib);
    // The start reports its first wait for the lock; then either retries until the lock is free or
    // gives up at once.
    struct Waiting {
      std::promise<void> first;
      bool reported = false;
      bool retry = false;
    } waiting{std::promise<void>(), false, c.waits};
    sqlite3_busy_handler(
        start_db.raw(),
        [](void* arg, int) -> int {
          auto* w = static_cast<Waiting*>(arg);
          if (!w->reported) {
            w->reported = true;
            w->first.set_value();
          }
          if (w->retry) sqlite3_sleep(1);
          return w->retry ? 1 : 0;
        },
        &waiting);
    std::future<void> waited = waiting.first.get_future();
    auto start = std::async(std::launch::async, [&] {
      apply_schema(start_db);
      finish_pending_removals(start_db, dir());
      remove_uncommitted_files(start_db, dir());
    });
    // A start that never waits (no write lock taken) would end first, with the files gone.
    while (waited.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           start.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    }
    if (c.waits) {
      txn.commit();
      start.get();
    } else {
      start.get();
      txn.commit();
    }
    start_db.close();
    for (std::int64_t id : ids) EXPECT_TRUE(readable(5, id)) << id;
  }
}

// A new or replaced database beside an older "mail" folder, with no mark to say which files the
// store wrote: sealed files stay, only temporary ones (a message's or the mark's) go.
TEST_F(WriteMarkTest, WithNoMarkAndNoCommittedMessageSealedFilesStay) {
  const fs::path mark = dir() / "mail" / "write-mark";
  for (const std::optional<std::string>& m : {std::optional<std::string>(), std::optional<std::string>("12x")}) {
    SCOPED_TRACE(m.value_or("missing"));
    write_raw_message(dir(), 3, 1, "Subject: older\r\n\r\n");
    write_raw_message(dir(), 4, 7000, "Subject: older\r\n\r\n");
    const fs::path cut = atomic_temp_path(sealed_message_path(dir(), 3, 2));
    fs::create_directories(cut.parent_path());
    write_file_plain(cut, "cut short");
    write_file_plain(atomic_temp_path(mark), "12");
    if (m) {
      write_file_plain(mark, *m);
    } else {
      fs::remove(mark);
    }

    remove_uncommitted_files(db_, dir());
    EXPECT_TRUE(readable(3, 1));
    EXPECT_TRUE(readable(4, 7000));
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_FALSE(fs::exists(atomic_temp_path(mark)));
    EXPECT_EQ(read_file(mark), "0");
    fs::remove(mark);
  }
}

}  // namespace
}  // namespace qs
