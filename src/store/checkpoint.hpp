// WAL checkpoints on a thread of their own, for a connection that writes a lot (a sync worker
// downloading a mailbox). SQLite would otherwise copy the log's pages into the database file inside
// that connection's commits: decrypting and encrypting every page again while the writer waits.
// The object is made and destroyed on the writer's thread; its thread has its own connection.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "store/sqlite.hpp"

namespace qs {

class BackgroundCheckpoint {
 public:
  // `writer_pages`: the log size at which the writer checkpoints itself (kWriterPages or kLockedWriterPages).
  explicit BackgroundCheckpoint(std::filesystem::path db_path, int writer_pages = kWriterPages);
  ~BackgroundCheckpoint();  // waits for a checkpoint in progress
  BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
  BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;

  // Replaces `writer`'s automatic checkpoints with this thread's. When the log grows far beyond
  // the usual limit anyway (the thread cannot keep up, or cannot open the database), the writer
  // checkpoints itself as before. REQUIRES: `writer` is closed before this object is destroyed.
  void take_over(Db& writer);

  // Log sizes in pages: the background starts at the first, the writer steps in at the second.
  static constexpr int kStartPages = 1000;
  static constexpr int kWriterPages = 16000;
  // For a connection whose commits hold a lock others wait on (the main connection): two large
  // changes in a row outgrow kWriterPages before the first one's checkpoint is done.
  static constexpr int kLockedWriterPages = 64000;

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int pages);
  void run();

  std::filesystem::path db_path_;
  int writer_pages_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;  // started at the first checkpoint wanted
};

}  // namespace qs
