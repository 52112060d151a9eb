#include "store/checkpoint.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "store/message_store_fixture.hpp"
#include "store/txn.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

class BackgroundCheckpointTest : public test::MessageStoreTest {
 protected:
  // One transaction that leaves about `pages` new pages in the log.
  void write_pages(int pages) {
    Txn txn(db_);
    const std::string blob(4000, 'x');
    for (int i = 0; i < pages; ++i)
      sql_execute(db_, "INSERT INTO settings(key, value) VALUES(?1, ?2)",
                  {"k" + std::to_string(next_++), std::string_view(blob)});
    txn.commit();
  }

  std::uintmax_t database_bytes() { return fs::file_size(dir() / "quillstork.db"); }

  // Waits up to five seconds for the database file to grow beyond `bytes`.
  bool grows_beyond(std::uintmax_t bytes) {
    for (int i = 0; i < 500 && database_bytes() <= bytes; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return database_bytes() > bytes;
  }

  int next_ = 0;
};

TEST_F(BackgroundCheckpointTest, LogIsCopiedIntoTheDatabaseByItsOwnThread) {
  BackgroundCheckpoint checkpoint(dir() / "quillstork.db");
  checkpoint.take_over(db_);
  const std::uintmax_t before = database_bytes();

  write_pages(BackgroundCheckpoint::kStartPages / 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(database_bytes(), before) << "a small log stays where it is";

  write_pages(BackgroundCheckpoint::kStartPages);
  EXPECT_TRUE(grows_beyond(before + std::uintmax_t{BackgroundCheckpoint::kStartPages} * 4096));
  db_.close();  // before the checkpoint object goes
}

TEST_F(BackgroundCheckpointTest, WriterStepsInWhenTheLogGrowsTooLong) {
  // A checkpoint thread that cannot open its database: the path names a folder.
  fs::create_directory(dir() / "not-a-database");
  BackgroundCheckpoint checkpoint(dir() / "not-a-database");
  checkpoint.take_over(db_);
  const std::uintmax_t before = database_bytes();
  write_pages(BackgroundCheckpoint::kStartPages);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(database_bytes(), before);
  // The commit that takes the log past the limit copies it back itself.
  write_pages(BackgroundCheckpoint::kWriterPages);
  EXPECT_GT(database_bytes(), before + std::uintmax_t{BackgroundCheckpoint::kWriterPages} * 4096);
  db_.close();
}

}  // namespace
}  // namespace qs
