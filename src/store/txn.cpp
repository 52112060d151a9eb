#include "store/txn.hpp"

#include "util/files.hpp"

namespace qs {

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
