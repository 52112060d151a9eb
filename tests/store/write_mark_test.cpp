#include "store/write_mark.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <optional>

#include "store/message_files.hpp"
#include "store/message_store_fixture.hpp"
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

}  // namespace
}  // namespace qs
