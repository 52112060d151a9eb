#include "store/schema.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "store/db.hpp"
#include "store/db_fixture.hpp"
#include "store/migrations.hpp"
#include "util/app_error.hpp"

namespace qs {
namespace {

using test::fixed_store_key;
using test::query_int;
using test::query_text;
using test::TempDir;
using test::TestStore;

// "name type notnull default pk" for every column, in order.
std::vector<std::string> columns_of(Db& db, const std::string& table) {
  Stmt st = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
  st.bind(1, table);
  std::vector<std::string> out;
  while (st.step()) {
    std::string line = st.get_text(0) + " " + st.get_text(1) + (st.get_i64(2) ? " NOT NULL" : "");
    if (!st.is_null(3)) line += " DEFAULT " + st.get_text(3);
    if (st.get_i64(4)) line += " PK";
    out.push_back(line);
  }
  return out;
}

// Every index of a table: "name unique partial: col,col DESC,..."
std::set<std::string> indexes_of(Db& db, const std::string& table) {
  std::set<std::string> out;
  Stmt list = db.prepare("SELECT name, \"unique\", partial FROM pragma_index_list(?1) WHERE origin = 'c'");
  list.bind(1, table);
  while (list.step()) {
    std::string name = list.get_text(0);
    std::string line = name + (list.get_i64(1) ? " unique" : "") + (list.get_i64(2) ? " partial" : "") + ":";
    Stmt cols = db.prepare("SELECT name, \"desc\", coll FROM pragma_index_xinfo(?1) WHERE key = 1");
    cols.bind(1, name);
    while (cols.step()) {
      line += " " + cols.get_text(0) + (cols.get_i64(1) ? " DESC" : "");
      if (cols.get_text(2) != "BINARY") line += " " + cols.get_text(2);
    }
    out.insert(line);
  }
  return out;
}

std::string schema_dump(Db& db) {
  std::string out;
  Stmt st = db.prepare("SELECT type, name, ifnull(sql, '') FROM sqlite_master ORDER BY type, name");
  while (st.step()) out += st.get_text(0) + " " + st.get_text(1) + " " + st.get_text(2) + "\n";
  return out;
}

bool has_autoincrement(Db& db, const std::string& table) {
  std::string sql = query_text(db, "SELECT sql FROM sqlite_master WHERE name = '" + table + "'");
  return sql.find("AUTOINCREMENT") != std::string::npos;
}

TEST(Schema, TablesAndColumns) {
  TestStore s;
  const std::map<std::string, std::vector<std::string>> want = {
      {"accounts",
       {"id INTEGER PK", "name TEXT NOT NULL", "email TEXT NOT NULL", "display_name TEXT NOT NULL DEFAULT ''",
        "color TEXT NOT NULL DEFAULT '#f26a1b'", "auth_type TEXT NOT NULL DEFAULT 'password'", "username TEXT NOT NULL",
        "imap_host TEXT NOT NULL", "imap_port INTEGER NOT NULL", "imap_security TEXT NOT NULL",
        "smtp_host TEXT NOT NULL", "smtp_port INTEGER NOT NULL", "smtp_security TEXT NOT NULL",
        "accept_invalid_certs INTEGER NOT NULL DEFAULT 0", "archive INTEGER NOT NULL DEFAULT 0",
        "imap_cert_sha256 TEXT NOT NULL DEFAULT ''", "smtp_cert_sha256 TEXT NOT NULL DEFAULT ''"}},
      {"folders",
       {"id INTEGER PK", "account_id INTEGER NOT NULL", "path TEXT NOT NULL", "name TEXT NOT NULL", "delim TEXT",
        "role TEXT NOT NULL DEFAULT ''", "selectable INTEGER NOT NULL DEFAULT 1", "uidvalidity INTEGER",
        "local INTEGER NOT NULL DEFAULT 0", "mailbox_id TEXT"}},
      {"messages",
       {"id INTEGER PK",
        "account_id INTEGER NOT NULL",
        "folder_id INTEGER NOT NULL",
        "uid INTEGER",
        "message_id TEXT",
        "in_reply_to TEXT",
        "refs TEXT",
        "subject TEXT NOT NULL DEFAULT ''",
        "from_name TEXT NOT NULL DEFAULT ''",
        "from_addr TEXT NOT NULL DEFAULT ''",
        "to_text TEXT NOT NULL DEFAULT ''",
        "cc_text TEXT NOT NULL DEFAULT ''",
        "date INTEGER NOT NULL DEFAULT 0",
        "size INTEGER NOT NULL DEFAULT 0",
        "seen INTEGER NOT NULL DEFAULT 0",
        "flagged INTEGER NOT NULL DEFAULT 0",
        "answered INTEGER NOT NULL DEFAULT 0",
        "draft INTEGER NOT NULL DEFAULT 0",
        "has_attach INTEGER NOT NULL DEFAULT 0",
        "preview TEXT NOT NULL DEFAULT ''",
        "att_indexed INTEGER NOT NULL DEFAULT 0",
        "fts_id INTEGER",
        "server_size INTEGER",
        "read_failure INTEGER NOT NULL DEFAULT 0"}},
      {"msg_fts", {"subject ", "sender ", "recipients ", "body ", "attachments "}},
      {"ops",
       {"id INTEGER PK", "account_id INTEGER NOT NULL", "payload TEXT NOT NULL", "tries INTEGER NOT NULL DEFAULT 0"}},
      {"settings", {"key TEXT PK", "value TEXT NOT NULL"}},
      {"remote_devices",
       {"id INTEGER PK", "account_id INTEGER NOT NULL", "device_id TEXT NOT NULL", "token_hash TEXT NOT NULL",
        "name TEXT NOT NULL", "created INTEGER NOT NULL", "last_seen INTEGER NOT NULL",
        "last_addr TEXT NOT NULL DEFAULT ''"}},
      {"pending_removals", {"message_id INTEGER PK", "account_id INTEGER NOT NULL"}},
      {"senders",
       {"account_id INTEGER NOT NULL PK", "from_addr TEXT NOT NULL PK", "from_name TEXT NOT NULL PK",
        "n INTEGER NOT NULL"}},
  };
  for (const auto& [table, cols] : want) EXPECT_EQ(columns_of(s.db, table), cols) << table;
  EXPECT_TRUE(has_autoincrement(s.db, "accounts"));
  EXPECT_TRUE(has_autoincrement(s.db, "messages"));
}

TEST(Schema, Indexes) {
  TestStore s;
  EXPECT_EQ(indexes_of(s.db, "messages"), (std::set<std::string>{
                                              "idx_msg_fts_id unique: fts_id",
                                              "idx_msg_folder_date_id: folder_id date DESC id DESC",
                                              "idx_msg_from: from_addr NOCASE from_name",
                                              "idx_msg_folder_fromname: folder_id from_name NOCASE date DESC",
                                              "idx_msg_folder_to: folder_id to_text NOCASE date DESC",
                                              "idx_msg_folder_subject: folder_id subject NOCASE date DESC",
                                              "idx_msg_folder_size: folder_id size date DESC",
                                              "idx_msg_folder_uid: folder_id uid",
                                              "idx_msg_folder_uid_once unique partial: folder_id uid",
                                              "idx_msg_folder_seen: folder_id seen",
                                              "idx_msg_flagged_date partial: date DESC id DESC folder_id seen",
                                              "idx_msg_attidx partial: att_indexed",
                                          }));
  // The table constraints' own indexes.
  EXPECT_EQ(query_int(s.db, "SELECT count(*) FROM pragma_index_list('folders') WHERE \"unique\" = 1"), 1);
  EXPECT_EQ(query_int(s.db, "SELECT count(*) FROM pragma_index_list('remote_devices') WHERE \"unique\" = 1"), 1);
}

// The frequent queries must be served by an index, without scanning or sorting a large folder.
TEST(Schema, FrequentQueriesUseTheirIndexes) {
  TestStore s;
  struct Case {
    const char* name;
    const char* sql;
    const char* uses;
  };
  const Case cases[] = {
      {"page of a folder in default order",
       "SELECT id FROM messages WHERE folder_id IN (3) ORDER BY date DESC, id DESC LIMIT 200 OFFSET 0",
       "idx_msg_folder_date_id"},
      {"message count of a folder", "SELECT COUNT(*) FROM messages m WHERE m.folder_id = 3", "COVERING INDEX"},
      {"unread count of a folder", "SELECT COUNT(*) FROM messages m WHERE m.folder_id = 3 AND m.seen = 0",
       "idx_msg_folder_seen"},
      {"starred view",
       "SELECT id FROM messages WHERE flagged = 1 AND +folder_id IN (1,2,3) ORDER BY date DESC, id DESC LIMIT 200",
       "COVERING INDEX idx_msg_flagged_date"},
      {"starred counts", "SELECT COUNT(*), SUM(seen = 0) FROM messages WHERE flagged = 1 AND +folder_id IN (1,2,3)",
       "COVERING INDEX idx_msg_flagged_date"},
      {"lookup by uid", "SELECT id FROM messages WHERE folder_id = 3 AND uid = 77", "idx_msg_folder_uid"},
      {"indexer queue",
       "SELECT id, account_id, fts_id FROM messages WHERE has_attach = 1 AND att_indexed = 0 ORDER BY id DESC "
       "LIMIT 20",
       "idx_msg_attidx"},
      {"search hits by fts_id", "SELECT id FROM messages WHERE fts_id IN (5,6,7)", "idx_msg_fts_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plan;
    Stmt st = s.db.prepare(std::string("EXPLAIN QUERY PLAN ") + c.sql);
    while (st.step()) plan += st.get_text(3) + "\n";
    EXPECT_NE(plan.find(c.uses), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
}

TEST(Schema, FullTextIgnoresDiacriticsAndFindsPrefixes) {
  TestStore s;
  sql_execute(s.db,
              "INSERT INTO msg_fts(rowid, subject, sender, recipients, body, attachments) "
              "VALUES(1, 'Crème brûlée recipe', 'Zoë', '', 'Meet at the café', 'menu.pdf')");
  for (const char* q : {"creme", "brulee", "cafe", "zoe", "caf*", "re*", "menu"}) {
    Stmt st = s.db.prepare("SELECT rowid FROM msg_fts WHERE msg_fts MATCH ?1");
    st.bind(1, q);
    EXPECT_TRUE(st.step()) << q;
  }
}

TEST(Schema, IdsAreNeverReused) {
  TestStore s;
  for (const char* table : {"accounts", "messages"}) {
    SCOPED_TRACE(table);
    const std::string insert =
        std::string(table) == "accounts"
            ? "INSERT INTO accounts(name, email, username, imap_host, imap_port, imap_security, smtp_host, "
              "smtp_port, smtp_security) VALUES('a', 'a@x', 'a', 'h', 993, 'tls', 'h', 465, 'tls')"
            : "INSERT INTO messages(account_id, folder_id) VALUES(1, 1)";
    s.db.exec_batch(insert + ";" + insert);
    const std::int64_t last = s.db.last_insert_rowid();
    s.db.exec_batch("DELETE FROM " + std::string(table) + " WHERE id = " + std::to_string(last));
    s.db.exec_batch(insert);
    EXPECT_EQ(s.db.last_insert_rowid(), last + 1);
  }
}

TEST(Schema, RunningItAgainChangesNothing) {
  TestStore s;
  const std::string before = schema_dump(s.db);
  apply_schema(s.db);
  apply_schema(s.db);
  EXPECT_EQ(schema_dump(s.db), before);
}

// The tables as an older store made them: no folders.local, no accounts.archive, row ids that could
// be handed out again, and the list index without the id.
constexpr const char* kOlderStore = R"(
CREATE TABLE accounts (id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL,
  display_name TEXT NOT NULL DEFAULT '', color TEXT NOT NULL DEFAULT '#f26a1b',
  auth_type TEXT NOT NULL DEFAULT 'password', username TEXT NOT NULL, imap_host TEXT NOT NULL,
  imap_port INTEGER NOT NULL, imap_security TEXT NOT NULL, smtp_host TEXT NOT NULL,
  smtp_port INTEGER NOT NULL, smtp_security TEXT NOT NULL, accept_invalid_certs INTEGER NOT NULL DEFAULT 0);
CREATE TABLE folders (id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL, path TEXT NOT NULL,
  name TEXT NOT NULL, delim TEXT, role TEXT NOT NULL DEFAULT '', selectable INTEGER NOT NULL DEFAULT 1,
  uidvalidity INTEGER, UNIQUE(account_id, path));
CREATE TABLE messages (id INTEGER PRIMARY KEY, account_id INTEGER NOT NULL, folder_id INTEGER NOT NULL,
  uid INTEGER, message_id TEXT, in_reply_to TEXT, refs TEXT, subject TEXT NOT NULL DEFAULT '',
  from_name TEXT NOT NULL DEFAULT '', from_addr TEXT NOT NULL DEFAULT '', to_text TEXT NOT NULL DEFAULT '',
  cc_text TEXT NOT NULL DEFAULT '', date INTEGER NOT NULL DEFAULT 0, size INTEGER NOT NULL DEFAULT 0,
  seen INTEGER NOT NULL DEFAULT 0, flagged INTEGER NOT NULL DEFAULT 0, answered INTEGER NOT NULL DEFAULT 0,
  draft INTEGER NOT NULL DEFAULT 0, has_attach INTEGER NOT NULL DEFAULT 0, preview TEXT NOT NULL DEFAULT '',
  att_indexed INTEGER NOT NULL DEFAULT 0, fts_id INTEGER);
CREATE INDEX idx_msg_folder_date ON messages(folder_id, date);
CREATE VIRTUAL TABLE msg_fts USING fts5(subject, sender, recipients, body, attachments,
  tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3 4');
INSERT INTO accounts(id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port,
  smtp_security, accept_invalid_certs) VALUES
  (4, 'Work', 'w@x', 'w', 'imap.x', 993, 'tls', 'smtp.x', 465, 'tls', 1),
  (9, 'Home', 'h@x', 'h', 'imap.y', 143, 'starttls', 'smtp.y', 587, 'starttls', 0);
INSERT INTO folders(id, account_id, path, name, delim, role) VALUES (1, 4, 'INBOX', 'Inbox', '/', 'inbox'),
  (2, 9, 'INBOX', 'Inbox', NULL, 'inbox');
INSERT INTO messages(id, account_id, folder_id, uid, message_id, subject, date, seen, fts_id) VALUES
  (10, 4, 1, 100, '<a@x>', 'first', 1000, 1, 11),
  (11, 4, 1, NULL, NULL, 'second', 2000, 0, 12),
  (12, 9, 2, 7, '<c@y>', 'third', 3000, 0, NULL);
INSERT INTO msg_fts(rowid, subject, sender, recipients, body, attachments) VALUES (11, 'first', '', '', '', ''),
  (12, 'second', '', '', '', '');
)";

TEST(Schema, OlderStoreIsBroughtUpToDate) {
  TempDir dir;
  const auto path = dir / "quillstork.db";
  {
    Db old = open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key());
    old.exec_batch(kOlderStore);
  }
  Db db = open_database_with_store_key(path, kSharedCacheKib, fixed_store_key());
  apply_schema(db);

  // The added columns read 0 for every existing row.
  EXPECT_EQ(query_text(db, "SELECT group_concat(id || ':' || archive, ',') FROM accounts"), "4:0,9:0");
  // No certificate is pinned for accounts saved before pins existed.
  EXPECT_EQ(query_text(db,
                       "SELECT group_concat(id || ':' || imap_cert_sha256 || smtp_cert_sha256 || ':', ',') "
                       "FROM accounts"),
            "4::,9::");
  EXPECT_EQ(query_text(db, "SELECT group_concat(id || ':' || local, ',') FROM folders"), "1:0,2:0");
  // Existing rows keep every value, NULLs included.
  EXPECT_EQ(query_text(db,
                       "SELECT group_concat(id || ':' || account_id || ':' || folder_id || ':' || "
                       "ifnull(uid, 'null') || ':' || ifnull(message_id, 'null') || ':' || subject || ':' || "
                       "date || ':' || seen || ':' || ifnull(fts_id, 'null'), ',') FROM messages"),
            "10:4:1:100:<a@x>:first:1000:1:11,11:4:1:null:null:second:2000:0:12,12:9:2:7:<c@y>:third:3000:0:null");
  EXPECT_EQ(query_text(db, "SELECT accept_invalid_certs || imap_security || smtp_port FROM accounts WHERE id = 4"),
            "1tls465");
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM msg_fts WHERE msg_fts MATCH 'second'"), 1);
  // The senders are counted, and the rebuilt table keeps them counted.
  EXPECT_EQ(query_text(db, "SELECT group_concat(account_id || ':' || from_addr || ':' || n, ',') FROM senders"),
            "4::2,9::1");
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'messages'"), 3);

  // The older list index is gone; every current one exists.
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_msg_folder_date'"), 0);
  EXPECT_EQ(indexes_of(db, "messages").size(), 12u);
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM sqlite_master WHERE name LIKE 'qs_rebuild_%'"), 0);

  // Every numbered migration ran, and the store records the last one.
  EXPECT_EQ(query_int(db, "PRAGMA user_version"), latest_migration());
  EXPECT_EQ(columns_of(db, "pending_removals").size(), 2u);

  // From now on, the ids of deleted rows are not handed out again.
  EXPECT_TRUE(has_autoincrement(db, "accounts"));
  EXPECT_TRUE(has_autoincrement(db, "messages"));
  db.exec_batch("DELETE FROM messages WHERE id = 12; INSERT INTO messages(account_id, folder_id) VALUES(9, 2)");
  EXPECT_EQ(db.last_insert_rowid(), 13);
  db.exec_batch(
      "DELETE FROM accounts WHERE id = 9; INSERT INTO accounts(name, email, username, imap_host, "
      "imap_port, imap_security, smtp_host, smtp_port, smtp_security) "
      "VALUES('n', 'n@x', 'n', 'h', 993, 'tls', 'h', 465, 'tls')");
  EXPECT_EQ(db.last_insert_rowid(), 10);

  // The next start finds nothing left to do.
  const std::string after = schema_dump(db);
  apply_schema(db);
  EXPECT_EQ(schema_dump(db), after);
  EXPECT_EQ(columns_of(db, "accounts").back(), "smtp_cert_sha256 TEXT NOT NULL DEFAULT ''");
}

TEST(EnsureColumn, AddsOnlyWhatIsMissing) {
  TempDir dir;
  Db db = open_database_with_store_key(dir / "quillstork.db", kWorkerCacheKib, fixed_store_key());
  db.exec_batch("CREATE TABLE t(a TEXT, local INTEGER NOT NULL DEFAULT 1); INSERT INTO t(a) VALUES('x'), ('y')");

  ensure_column(db, "t", "local");  // present: kept as it was
  EXPECT_EQ(query_text(db, "SELECT group_concat(local) FROM t"), "1,1");
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM pragma_table_info('t')"), 2);

  ensure_column(db, "t", "archive");
  EXPECT_EQ(query_text(db, "SELECT group_concat(archive) FROM t"), "0,0");
  EXPECT_EQ(query_text(db,
                       "SELECT type || \"notnull\" || dflt_value FROM pragma_table_info('t') WHERE name = "
                       "'archive'"),
            "INTEGER10");
  ensure_column(db, "t", "archive");
  EXPECT_EQ(query_int(db, "SELECT count(*) FROM pragma_table_info('t')"), 3);

  EXPECT_THROW(ensure_column(db, "no_such_table", "local"), AppError);
}

}  // namespace
}  // namespace qs
