#include "store/txn.hpp"

#include <sqlite3.h>

#include "util/files.hpp"

namespace qs {

namespace {

// Flushes the connection's write-ahead log to disk. A connection in rollback-journal mode has no
// log open after its commit, and its commit was synced already.
bool sync_log(Db& db) {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db.raw(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK) return false;
  if (log == nullptr || log->pMethods == nullptr) return true;
  return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}

}  // namespace

Txn::Txn(Db& db) : db_(db) { db_.exec_batch("BEGIN IMMEDIATE"); }

Txn::~Txn() {
  if (open_) {
    try {
      rollback();
    } catch (...) {
    }
  }
}

void Txn::commit() {
  if (!sync_dir_.empty()) sync_filesystem(sync_dir_);
  db_.exec_batch("COMMIT");
  open_ = false;
  on_rollback_.clear();
  if (durable_ && !sync_log(db_)) after_commit_.clear();
  for (auto& fn : after_commit_) {
    try {
      fn();
    } catch (...) {
    }
  }
  after_commit_.clear();
}

void Txn::rollback() {
  open_ = false;
  after_commit_.clear();
  try {
    db_.exec_batch("ROLLBACK");
  } catch (...) {
  }
  for (auto& fn : on_rollback_) {
    try {
      fn();
    } catch (...) {
    }
  }
  on_rollback_.clear();
}

}  // namespace qs
