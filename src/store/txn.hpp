// One database transaction with hooks that run after it commits or after it rolls back, and
// savepoints inside it that can be rolled back alone, hooks included.
// Message files follow their rows: a deletion removes files only after its commit, and files
// written inside a transaction (or savepoint) that rolls back are removed. Used on the thread that
// owns the Db.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "store/sqlite.hpp"

namespace qs {

class Txn {
 public:
  // Begins with BEGIN IMMEDIATE, so the write lock is taken up front and no upgrade can deadlock.
  explicit Txn(Db& db);
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  // Rolls back when commit() was not reached (an exception is unwinding, or the caller gave up).
  ~Txn();

  Db& db() { return db_; }
  // Commits, then runs the after-commit hooks in order; a hook's failure is ignored.
  void commit();
  void rollback();

  void after_commit(std::function<void()> fn) { after_commit_.push_back(std::move(fn)); }
  // Files written without their own fsync under `dir`: the file system is flushed once, before the
  // commit makes any row refer to them. A failed flush throws and leaves the transaction open.
  void sync_files_before_commit(const std::filesystem::path& dir) { sync_dir_ = dir; }
  void on_rollback(std::function<void()> fn) { on_rollback_.push_back(std::move(fn)); }
  // The hooks remove files whose rows this transaction deleted: the commit must survive a power cut
  // before they run. With WAL and synchronous NORMAL a commit is not synced by itself, so commit()
  // syncs the log before the hooks; when that fails the hooks are skipped (the removals it recorded
  // are finished at the next start).
  void require_durable_commit() { durable_ = true; }

 private:
  friend class Savepoint;
  Db& db_;
  bool open_ = true;
  bool durable_ = false;
  std::filesystem::path sync_dir_;
  std::vector<std::function<void()>> after_commit_;
  std::vector<std::function<void()>> on_rollback_;
};

// One read transaction: every read on `db` while it lives sees the store as the first one found it,
// whatever other connections commit meanwhile. For a long reader on a connection of its own (it
// holds back the log's checkpoints until it ends). Ends when it goes, with COMMIT: a rollback would
// also drop the temporary tables made inside it (none of its reads changes the store).
class ReadTxn {
 public:
  explicit ReadTxn(Db& db);
  ReadTxn(const ReadTxn&) = delete;
  ReadTxn& operator=(const ReadTxn&) = delete;
  ~ReadTxn();

 private:
  Db& db_;
};

// A savepoint inside an open Txn. The hooks added to the Txn while it is open belong to it: its
// rollback undoes its changes, runs its on-rollback hooks and drops its after-commit hooks, while
// the transaction goes on; once released they are the transaction's again. Savepoints nest, the
// inner one ending first. REQUIRES: `txn` is open and outlives the savepoint.
class Savepoint {
 public:
  explicit Savepoint(Txn& txn);
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  // Rolls back when release() was not reached.
  ~Savepoint();

  // Keeps the changes in the transaction.
  void release();
  // Undoes the changes made since the savepoint began, then runs its on-rollback hooks.
  void rollback();

 private:
  Txn& txn_;
  bool open_ = true;
  size_t after_commit_mark_;
  size_t on_rollback_mark_;
};

}  // namespace qs
