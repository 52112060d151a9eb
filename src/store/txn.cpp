#include "store/txn.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>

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

ReadTxn::ReadTxn(Db& db) : db_(db) { db_.exec_batch("BEGIN"); }

ReadTxn::~ReadTxn() {
  try {
    db_.exec_batch("COMMIT");
  } catch (...) {
    try {
      db_.exec_batch("ROLLBACK");
    } catch (...) {
      // The transaction is gone already.
    }
  }
}

Savepoint::Savepoint(Txn& txn)
    : txn_(txn), after_commit_mark_(txn.after_commit_.size()), on_rollback_mark_(txn.on_rollback_.size()) {
  txn_.db_.exec_batch("SAVEPOINT qs_savepoint");
}

Savepoint::~Savepoint() {
  if (open_) {
    try {
      rollback();
    } catch (...) {
    }
  }
}

void Savepoint::release() {
  txn_.db_.exec_batch("RELEASE qs_savepoint");
  open_ = false;
}

void Savepoint::rollback() {
  open_ = false;
  // The transaction stays open: its own hooks, added before the savepoint, still wait for its end.
  auto& after = txn_.after_commit_;
  after.erase(after.begin() + static_cast<std::ptrdiff_t>(std::min(after_commit_mark_, after.size())), after.end());
  std::vector<std::function<void()>> hooks;
  auto& on_rollback = txn_.on_rollback_;
  const auto first = on_rollback.begin() + static_cast<std::ptrdiff_t>(std::min(on_rollback_mark_, on_rollback.size()));
  hooks.assign(std::make_move_iterator(first), std::make_move_iterator(on_rollback.end()));
  on_rollback.erase(first, on_rollback.end());
  try {
    txn_.db_.exec_batch("ROLLBACK TO qs_savepoint; RELEASE qs_savepoint");
  } catch (...) {
  }
  for (auto& fn : hooks) {
    try {
      fn();
    } catch (...) {
    }
  }
}

}  // namespace qs
