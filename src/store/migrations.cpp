#include "store/migrations.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/delete.hpp"
#include "store/schema.hpp"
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

// The folder of the database file; "." when the file has none.
std::filesystem::path data_dir_of(Db& db) {
  const char* file = sqlite3_db_filename(db.raw(), "main");
  std::filesystem::path dir = file ? std::filesystem::path(file).parent_path() : std::filesystem::path();
  return dir.empty() ? std::filesystem::path(".") : dir;
}

// 2: a server UID names one message of a folder. Copies stored twice (two passes of one account
// side by side) are deleted, the lowest id of each kept, and their files removed after the commit.
void unique_folder_uid(Txn& txn) {
  Db& db = txn.db();
  std::vector<std::int64_t> extra;
  {
    Stmt st = db.prepare(
        "SELECT m.id FROM messages m WHERE m.uid IS NOT NULL AND EXISTS("
        "SELECT 1 FROM messages k WHERE k.folder_id = m.folder_id AND k.uid = m.uid AND k.id < m.id)");
    while (st.step()) extra.push_back(st.get_i64(0));
  }
  delete_messages(txn, data_dir_of(db), extra);
  db.exec_batch(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_msg_folder_uid_once ON messages(folder_id, uid) WHERE uid IS NOT NULL");
}

// 3: the certificate each server of an account showed when the account was saved with "accept
// invalid certificates", the only one accepted afterwards; '' when none is pinned.
void add_certificate_pins(Txn& txn) {
  ensure_column(txn.db(), "accounts", "imap_cert_sha256", "TEXT NOT NULL DEFAULT ''");
  ensure_column(txn.db(), "accounts", "smtp_cert_sha256", "TEXT NOT NULL DEFAULT ''");
}

// 4: the starred view reads its page in date order, and its counts, from one index of the flagged
// messages alone, instead of sorting every flagged message it reads from the table.
void starred_by_date(Txn& txn) {
  txn.db().exec_batch(
      "DROP INDEX IF EXISTS idx_msg_flagged;\n"
      "CREATE INDEX IF NOT EXISTS idx_msg_flagged_date ON messages(date DESC, id DESC, folder_id, seen) "
      "WHERE flagged = 1");
}

// 5: the senders table (schema.cpp), counted from the stored messages; its triggers keep it in
// step from then on.
void count_senders(Txn& txn) {
  txn.db().exec_batch(
      "DELETE FROM senders;\n"
      "INSERT INTO senders(account_id, from_addr, from_name, n)\n"
      "SELECT account_id, from_addr, from_name, COUNT(*) FROM messages GROUP BY account_id, from_addr, from_name");
}

// 6: the idle indexer's merge steps (store/indexer.hpp) merge the full-text index's segments two of
// a level at a time (FTS5's default waits for four), so a search reads a few segments at most.
void merge_full_text_pairs(Txn& txn) {
  txn.db().exec_batch("INSERT INTO msg_fts(msg_fts, rank) VALUES('usermerge', 2)");
}

// 7: what tells a folder made anew under a repeated UIDVALIDITY: the server's MAILBOXID of the
// folder, and the size the server reported for each message (NULL until the next pass reads it).
void add_server_identity(Txn& txn) {
  ensure_column(txn.db(), "folders", "mailbox_id", "TEXT");
  ensure_column(txn.db(), "messages", "server_size", "INTEGER");
}

// 8: what a reader process could not read of a message (ReadFailure: 0 nothing, 1 its HTML, 2 the
// message), so that no later read tries again.
void add_read_failure(Txn& txn) { ensure_column(txn.db(), "messages", "read_failure", "INTEGER NOT NULL DEFAULT 0"); }

// 9: the messages marked so far, whatever made their reader fail, each to be read once more
// (store/heal_marks.hpp); a row leaves the list once its message was read again.
void list_marks_to_heal(Txn& txn) {
  txn.db().exec_batch(
      "CREATE TABLE IF NOT EXISTS marks_to_heal (message_id INTEGER PRIMARY KEY);\n"
      "INSERT OR IGNORE INTO marks_to_heal(message_id) SELECT id FROM messages WHERE read_failure <> 0");
}

using Step = void (*)(Txn&);
// Index i holds step i + 1.
const std::vector<Step>& steps() {
  static const std::vector<Step> all = {add_pending_removals, unique_folder_uid, add_certificate_pins,
                                        starred_by_date,      count_senders,     merge_full_text_pairs,
                                        add_server_identity,  add_read_failure,  list_marks_to_heal};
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
