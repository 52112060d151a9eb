#include "store/migrations.hpp"

#include <string>
#include <vector>

#include "store/txn.hpp"

namespace qs {
namespace {

// 1: the message files of committed deletions still to be removed (store/delete.cpp). Every later
// step may delete messages, so this one comes first.
void add_pending_removals(Txn& txn) {
  txn.db().exec_batch(
      "CREATE TABLE IF NOT EXISTS pending_removals (\n"
      "  message_id INTEGER PRIMARY KEY,\n"
      "  account_id INTEGER NOT NULL\n"
      ")");
}

using Step = void (*)(Txn&);
// Index i holds step i + 1.
const std::vector<Step>& steps() {
  static const std::vector<Step> all = {add_pending_removals};
  return all;
}

int user_version(Db& db) {
  Stmt st = db.prepare("PRAGMA user_version");
  return st.step() ? static_cast<int>(st.get_i64(0)) : 0;
}

}  // namespace

int latest_migration() { return static_cast<int>(steps().size()); }

void run_migrations(Db& db) {
  for (int done = user_version(db); done < latest_migration(); ++done) {
    Txn txn(db);
    steps()[static_cast<size_t>(done)](txn);
    db.exec_batch("PRAGMA user_version = " + std::to_string(done + 1));
    txn.commit();
  }
}

}  // namespace qs
