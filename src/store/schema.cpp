#include "store/schema.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "store/migrations.hpp"
#include "store/txn.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {
namespace {

// The two tables whose ids must never be reused (message files and keyring entries are named by
// them) are written with a placeholder for the name, so a rebuild of an older table can make the
// same table under a scratch name.
constexpr std::string_view kAccountsColumns = R"( (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT NOT NULL,
  email TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT '#f26a1b',
  auth_type TEXT NOT NULL DEFAULT 'password',
  username TEXT NOT NULL,
  imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL,
  imap_security TEXT NOT NULL,
  smtp_host TEXT NOT NULL,
  smtp_port INTEGER NOT NULL,
  smtp_security TEXT NOT NULL,
  accept_invalid_certs INTEGER NOT NULL DEFAULT 0,
  archive INTEGER NOT NULL DEFAULT 0
))";

constexpr std::string_view kMessagesColumns = R"( (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account_id INTEGER NOT NULL,
  folder_id INTEGER NOT NULL,
  uid INTEGER,
  message_id TEXT,
  in_reply_to TEXT,
  refs TEXT,
  subject TEXT NOT NULL DEFAULT '',
  from_name TEXT NOT NULL DEFAULT '',
  from_addr TEXT NOT NULL DEFAULT '',
  to_text TEXT NOT NULL DEFAULT '',
  cc_text TEXT NOT NULL DEFAULT '',
  date INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL DEFAULT 0,
  seen INTEGER NOT NULL DEFAULT 0,
  flagged INTEGER NOT NULL DEFAULT 0,
  answered INTEGER NOT NULL DEFAULT 0,
  draft INTEGER NOT NULL DEFAULT 0,
  has_attach INTEGER NOT NULL DEFAULT 0,
  preview TEXT NOT NULL DEFAULT '',
  att_indexed INTEGER NOT NULL DEFAULT 0,
  fts_id INTEGER,
  server_size INTEGER,
  read_failure INTEGER NOT NULL DEFAULT 0
))";

constexpr std::string_view kFolders = R"(
CREATE TABLE IF NOT EXISTS folders (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  delim TEXT,
  role TEXT NOT NULL DEFAULT '',
  selectable INTEGER NOT NULL DEFAULT 1,
  uidvalidity INTEGER,
  local INTEGER NOT NULL DEFAULT 0,
  mailbox_id TEXT,
  UNIQUE(account_id, path)
);
)";

constexpr std::string_view kAfterMessages = R"(
DROP INDEX IF EXISTS idx_msg_folder_date;
CREATE UNIQUE INDEX IF NOT EXISTS idx_msg_fts_id ON messages(fts_id);
-- A page of a folder in the default order (newest first, then by id) is read straight from this
-- index, without sorting the folder.
CREATE INDEX IF NOT EXISTS idx_msg_folder_date_id ON messages(folder_id, date DESC, id DESC);
-- Address suggestions read senders from this narrow index instead of every stored message.
CREATE INDEX IF NOT EXISTS idx_msg_from ON messages(from_addr COLLATE NOCASE, from_name);
-- The list's column sorts (sender, recipients, subject, size): a page of a large folder, at any
-- offset, is read in order from these indexes; only ties on the column are sorted.
CREATE INDEX IF NOT EXISTS idx_msg_folder_fromname ON messages(folder_id, from_name COLLATE NOCASE, date DESC);
CREATE INDEX IF NOT EXISTS idx_msg_folder_to ON messages(folder_id, to_text COLLATE NOCASE, date DESC);
CREATE INDEX IF NOT EXISTS idx_msg_folder_subject ON messages(folder_id, subject COLLATE NOCASE, date DESC);
CREATE INDEX IF NOT EXISTS idx_msg_folder_size ON messages(folder_id, size, date DESC);
CREATE INDEX IF NOT EXISTS idx_msg_folder_uid ON messages(folder_id, uid);
CREATE INDEX IF NOT EXISTS idx_msg_folder_seen ON messages(folder_id, seen);
CREATE INDEX IF NOT EXISTS idx_msg_attidx ON messages(att_indexed) WHERE has_attach = 1;
-- The distinct senders of each account with their message counts, so address suggestions read
-- a row per sender instead of every message. The triggers keep it in step with every write of
-- messages; the numbered migrations fill it for older stores.
CREATE TABLE IF NOT EXISTS senders (
  account_id INTEGER NOT NULL,
  from_addr TEXT NOT NULL,
  from_name TEXT NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (account_id, from_addr, from_name)
) WITHOUT ROWID;
-- Suggestions group the senders in address order from this index, as they would group the
-- messages from idx_msg_from; the count makes it cover the query.
CREATE INDEX IF NOT EXISTS idx_senders_from ON senders(from_addr COLLATE NOCASE, from_name, n);
CREATE TRIGGER IF NOT EXISTS senders_insert AFTER INSERT ON messages BEGIN
  INSERT INTO senders(account_id, from_addr, from_name, n) VALUES(new.account_id, new.from_addr, new.from_name, 1)
    ON CONFLICT(account_id, from_addr, from_name) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER IF NOT EXISTS senders_delete AFTER DELETE ON messages BEGIN
  DELETE FROM senders
    WHERE account_id = old.account_id AND from_addr = old.from_addr AND from_name = old.from_name AND n = 1;
  UPDATE senders SET n = n - 1
    WHERE account_id = old.account_id AND from_addr = old.from_addr AND from_name = old.from_name;
END;
CREATE TRIGGER IF NOT EXISTS senders_update AFTER UPDATE OF account_id, from_addr, from_name ON messages
WHEN old.account_id IS NOT new.account_id OR old.from_addr IS NOT new.from_addr OR old.from_name IS NOT new.from_name
BEGIN
  DELETE FROM senders
    WHERE account_id = old.account_id AND from_addr = old.from_addr AND from_name = old.from_name AND n = 1;
  UPDATE senders SET n = n - 1
    WHERE account_id = old.account_id AND from_addr = old.from_addr AND from_name = old.from_name;
  INSERT INTO senders(account_id, from_addr, from_name, n) VALUES(new.account_id, new.from_addr, new.from_name, 1)
    ON CONFLICT(account_id, from_addr, from_name) DO UPDATE SET n = n + 1;
END;
CREATE VIRTUAL TABLE IF NOT EXISTS msg_fts USING fts5(
  subject, sender, recipients, body, attachments,
  tokenize = 'unicode61 remove_diacritics 2',
  prefix = '2 3 4'
);
CREATE TABLE IF NOT EXISTS ops (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  payload TEXT NOT NULL,
  tries INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
-- Computers that may sign in to the remote interface again without a password. Only a hash of
-- each token is kept; the computer holds the token itself.
CREATE TABLE IF NOT EXISTS remote_devices (
  id INTEGER PRIMARY KEY,
  account_id INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  created INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  last_addr TEXT NOT NULL DEFAULT ''
);
)";

std::string create_table(std::string_view name, std::string_view columns, bool if_not_exists) {
  std::string sql = if_not_exists ? "CREATE TABLE IF NOT EXISTS " : "CREATE TABLE ";
  sql += name;
  sql += columns;
  return sql;
}

}  // namespace

std::string_view schema_batch() {
  static const std::string text = [] {
    std::string s = create_table("accounts", kAccountsColumns, true) + ";\n";
    s += kFolders;
    s += create_table("messages", kMessagesColumns, true) + ";\n";
    s += kAfterMessages;
    return s;
  }();
  return text;
}

namespace {

// Table and column names are the program's own; refusing anything else keeps the formatted SQL
// below from ever carrying other text.
void require_identifier(std::string_view name) {
  bool ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9') && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!ok) internal_fault("schema identifiers are fixed names of the program");
}

std::vector<std::string> column_names(Db& db, std::string_view table) {
  Stmt st = db.prepare("SELECT name FROM pragma_table_info(?1)");
  st.bind(1, table);
  std::vector<std::string> names;
  while (st.step()) names.push_back(st.get_text(0));
  return names;
}

}  // namespace

void ensure_column(Db& db, std::string_view table, std::string_view column) {
  ensure_column(db, table, column, "INTEGER NOT NULL DEFAULT 0");
}

void ensure_column(Db& db, std::string_view table, std::string_view column, std::string_view definition) {
  require_identifier(table);
  require_identifier(column);
  Stmt st = db.prepare("SELECT count(*) FROM pragma_table_info('" + std::string(table) + "') WHERE name = ?1");
  st.bind(1, column);
  std::int64_t count = st.step() ? st.get_i64(0) : 0;
  if (count > 0) return;
  db.exec_batch("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                std::string(definition));
}

bool ensure_autoincrement(Db& db, std::string_view table) {
  std::string_view columns;
  if (table == "accounts") {
    columns = kAccountsColumns;
  } else if (table == "messages") {
    columns = kMessagesColumns;
  } else {
    internal_fault("only accounts and messages keep their ids for good");
  }
  Stmt st = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
  st.bind(1, table);
  if (!st.step()) return false;
  if (to_lower_ascii(st.get_text(0)).find("autoincrement") != std::string::npos) return false;
  st = Stmt();

  // The documented way to change a table's definition: make the new table, copy, drop, rename,
  // all in one transaction. Columns the older table lacks take their defaults.
  const std::string scratch = "qs_rebuild_" + std::string(table);
  std::vector<std::string> old_cols = column_names(db, table);
  Txn txn(db);
  db.exec_batch("DROP TABLE IF EXISTS " + scratch);
  db.exec_batch(create_table(scratch, columns, false));
  std::string list;
  for (const std::string& c : column_names(db, scratch)) {
    if (std::find(old_cols.begin(), old_cols.end(), c) == old_cols.end()) continue;
    if (!list.empty()) list += ", ";
    list += c;
  }
  db.exec_batch("INSERT INTO " + scratch + "(" + list + ") SELECT " + list + " FROM " + std::string(table));
  db.exec_batch("DROP TABLE " + std::string(table));
  db.exec_batch("ALTER TABLE " + scratch + " RENAME TO " + std::string(table));
  txn.commit();
  return true;
}

void apply_schema(Db& db) {
  db.exec_batch(schema_batch());
  ensure_column(db, "folders", "local");
  ensure_column(db, "accounts", "archive");
  bool rebuilt = ensure_autoincrement(db, "accounts");
  rebuilt = ensure_autoincrement(db, "messages") || rebuilt;
  // A rebuilt table lost its indexes with the old table; the batch makes them again.
  if (rebuilt) db.exec_batch(schema_batch());
  run_migrations(db);
}

}  // namespace qs
