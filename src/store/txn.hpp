// One database transaction with hooks that run after it commits or after it rolls back.
// Message files follow their rows: a deletion removes files only after its commit, and files
// written inside a transaction that rolls back are removed. Used on the thread that owns the Db.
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
  Db& db_;
  bool open_ = true;
  bool durable_ = false;
  std::filesystem::path sync_dir_;
  std::vector<std::function<void()>> after_commit_;
  std::vector<std::function<void()>> on_rollback_;
};

}  // namespace qs
