#include "store/checkpoint.hpp"

#include <pthread.h>
#include <sqlite3.h>

#include "store/db.hpp"

namespace qs {

BackgroundCheckpoint::BackgroundCheckpoint(std::filesystem::path db_path, int writer_pages)
    : db_path_(std::move(db_path)), writer_pages_(writer_pages) {}

BackgroundCheckpoint::~BackgroundCheckpoint() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundCheckpoint::take_over(Db& writer) { sqlite3_wal_hook(writer.raw(), &on_commit, this); }

int BackgroundCheckpoint::on_commit(void* self, sqlite3* db, const char* schema, int pages) {
  auto* me = static_cast<BackgroundCheckpoint*>(self);
  if (pages >= me->writer_pages_) {
    // What SQLite's own automatic checkpoint does; its outcome is not the commit's.
    sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  if (pages < kStartPages) return SQLITE_OK;
  {
    std::lock_guard guard(me->lock_);
    me->wanted_ = true;
    if (!me->thread_.joinable() && !me->stopping_) {
      try {
        me->thread_ = std::thread([me] { me->run(); });
      } catch (const std::system_error&) {
        return SQLITE_OK;  // the writer steps in at kWriterPages
      }
    }
  }
  me->wake_.notify_one();
  return SQLITE_OK;
}

void BackgroundCheckpoint::run() {
  pthread_setname_np(pthread_self(), "qs-checkpoint");
  Db db;
  try {
    db = open_database(db_path_, 1000);
  } catch (const std::exception&) {
    return;  // the writer steps in at kWriterPages
  }
  std::unique_lock guard(lock_);
  for (;;) {
    wake_.wait(guard, [&] { return wanted_ || stopping_; });
    if (stopping_) return;
    wanted_ = false;
    guard.unlock();
    // Busy (another checkpoint runs) or failed: the next commit asks again.
    sqlite3_wal_checkpoint_v2(db.raw(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    guard.lock();
  }
}

}  // namespace qs
