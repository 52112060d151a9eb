#include "store/queries.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "store/db_fixture.hpp"
#include "store/message_ref.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/json_write.hpp"

namespace qs {
namespace {

using test::TestStore;

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e.what();
  }
  return "<no error>";
}

std::int64_t add_folder(Db& db, std::int64_t account, const std::string& path, const std::string& role) {
  sql_execute(db, "INSERT INTO folders(account_id, path, name, role) VALUES(?1, ?2, ?2, ?3)",
              {account, std::string_view(path), std::string_view(role)});
  return db.last_insert_rowid();
}

struct Msg {
  std::int64_t account;
  std::int64_t folder;
  std::string from_name;
  std::string to_text;
  std::string subject;
  std::int64_t date;
  std::int64_t size;
  bool seen = false;
  bool flagged = false;
};

std::int64_t add_row(Db& db, const Msg& m) {
  sql_execute(db,
              "INSERT INTO messages(account_id, folder_id, from_name, from_addr, to_text, subject, date, size, seen, "
              "flagged) VALUES(?1, ?2, ?3, 'a@x', ?4, ?5, ?6, ?7, ?8, ?9)",
              {m.account, m.folder, std::string_view(m.from_name), std::string_view(m.to_text),
               std::string_view(m.subject), m.date, m.size, std::int64_t{m.seen}, std::int64_t{m.flagged}});
  return db.last_insert_rowid();
}

// Accounts 3, 5 and 7 with folders of every kind the views tell apart.
struct Folders {
  std::int64_t inbox3, trash3, junk3, plain3, inbox5, sent5, plain5, inbox7;
};

Folders add_folders(Db& db) {
  Folders f{};
  f.inbox3 = add_folder(db, 3, "INBOX", "inbox");
  f.trash3 = add_folder(db, 3, "Trash", "trash");
  f.junk3 = add_folder(db, 3, "Junk", "junk");
  f.plain3 = add_folder(db, 3, "Projects", "");
  f.inbox5 = add_folder(db, 5, "INBOX", "inbox");
  f.sent5 = add_folder(db, 5, "Sent", "sent");
  f.plain5 = add_folder(db, 5, "Notes", "");
  f.inbox7 = add_folder(db, 7, "INBOX", "inbox");
  return f;
}

std::string s(std::int64_t v) { return std::to_string(v); }

TEST(ViewWhere, ConditionPerKindAndScope) {
  TestStore st;
  const Folders f = add_folders(st.db);
  const Scope all = Scope::all_accounts();
  const Scope s35 = Scope::only({3, 5});
  const Scope none = Scope::only({});
  struct Case {
    const char* name;
    Scope scope;
    View view;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"one folder",
       all,
       {std::nullopt, "folder", std::nullopt, f.inbox5, std::nullopt, false},
       "m.folder_id = " + s(f.inbox5)},
      {"folder in the named account",
       all,
       {5, "folder", std::nullopt, f.inbox5, std::nullopt, false},
       "m.folder_id = " + s(f.inbox5)},
      {"folder of another account", all, {3, "folder", std::nullopt, f.inbox5, std::nullopt, false}, std::nullopt},
      {"folder without id",
       all,
       {std::nullopt, "folder", std::nullopt, std::nullopt, std::nullopt, false},
       std::nullopt},
      {"folder that does not exist",
       all,
       {std::nullopt, "folder", std::nullopt, 999, std::nullopt, false},
       std::nullopt},
      {"folder outside the session",
       s35,
       {std::nullopt, "folder", std::nullopt, f.inbox7, std::nullopt, false},
       std::nullopt},
      {"inbox of every account",
       all,
       {std::nullopt, "inbox", std::string("inbox"), std::nullopt, std::nullopt, false},
       "m.folder_id IN (" + s(f.inbox3) + "," + s(f.inbox5) + "," + s(f.inbox7) + ")"},
      {"inbox of the session's accounts",
       s35,
       {std::nullopt, "inbox", std::string("inbox"), std::nullopt, std::nullopt, false},
       "m.folder_id IN (" + s(f.inbox3) + "," + s(f.inbox5) + ")"},
      {"inbox of one account",
       all,
       {5, "role", std::string("inbox"), std::nullopt, std::nullopt, false},
       "m.folder_id = " + s(f.inbox5)},
      {"role view without role: folders without a role",
       all,
       {std::nullopt, "role", std::nullopt, std::nullopt, std::nullopt, false},
       "m.folder_id IN (" + s(f.plain3) + "," + s(f.plain5) + ")"},
      {"role nobody has",
       all,
       {std::nullopt, "role", std::string("archive"), std::nullopt, std::nullopt, false},
       std::nullopt},
      {"starred skips trash and junk",
       all,
       {3, "starred", std::nullopt, std::nullopt, std::nullopt, false},
       "m.flagged = 1 AND +m.folder_id IN (" + s(f.inbox3) + "," + s(f.plain3) + ")"},
      {"starred with one folder keeps IN",
       all,
       {7, "starred", std::nullopt, std::nullopt, std::nullopt, false},
       "m.flagged = 1 AND +m.folder_id IN (" + s(f.inbox7) + ")"},
      {"kind compared exactly",
       all,
       {5, "Folder", std::string("sent"), f.inbox5, std::nullopt, false},
       "m.folder_id = " + s(f.sent5)},
      {"empty session scope",
       none,
       {std::nullopt, "inbox", std::string("inbox"), std::nullopt, std::nullopt, false},
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(view_where(st.db, c.scope, c.view), c.want) << c.name;
  }
}

TEST(ViewScope, RefusesAccountsOutsideTheScope) {
  const Scope s3 = Scope::only({3});
  EXPECT_EQ(error_of([&] { check_view_scope(s3, 7); }), store_texts::kNotAvailable);
  EXPECT_EQ(error_of([&] { check_view_scope(Scope::only({}), 3); }), store_texts::kNotAvailable);
  EXPECT_NO_THROW(check_view_scope(s3, 3));
  EXPECT_NO_THROW(check_view_scope(s3, std::nullopt));
  EXPECT_NO_THROW(check_view_scope(Scope::all_accounts(), 7));
}

TEST(ViewOrder, TextPerSortKey) {
  struct Case {
    std::optional<std::string> sort;
    bool desc;
    const char* want;
  };
  const Case cases[] = {
      {"from", false, "m.from_name COLLATE NOCASE ASC, m.date DESC, m.id DESC"},
      {"to", true, "m.to_text COLLATE NOCASE DESC, m.date DESC, m.id DESC"},
      {"subject", false, "m.subject COLLATE NOCASE ASC, m.date DESC, m.id DESC"},
      {"size", false, "m.size ASC, m.date DESC, m.id DESC"},
      {"size", true, "m.size DESC, m.date DESC, m.id DESC"},
      {std::nullopt, false, "m.date ASC, m.id ASC"},
      {std::nullopt, true, "m.date DESC, m.id DESC"},
      {"date", true, "m.date DESC, m.id DESC"},
      {"From", false, "m.date ASC, m.id ASC"},
  };
  for (const Case& c : cases) {
    View v;
    v.kind = "folder";
    v.sort = c.sort;
    v.desc = c.desc;
    EXPECT_EQ(view_order(v), c.want) << c.sort.value_or("<none>") << " desc=" << c.desc;
  }
}

// The page statement run for real: ids come back in the view's order, ties newest first.
TEST(ListPage, OrdersAndPagesAView) {
  TestStore st;
  const Folders f = add_folders(st.db);
  const std::int64_t a = add_row(st.db, {3, f.inbox3, "bob", "Zed", "beta", 100, 500});
  const std::int64_t b = add_row(st.db, {3, f.inbox3, "Alice", "amy", "Alpha", 300, 100, true});
  const std::int64_t c = add_row(st.db, {3, f.inbox3, "alice", "Bea", "gamma", 200, 500});
  const std::int64_t d = add_row(st.db, {3, f.inbox3, "Carol", "amy", "alpha", 200, 50, true});
  add_row(st.db, {3, f.plain3, "other", "x", "other folder", 250, 1});
  struct Case {
    std::optional<std::string> sort;
    bool desc;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {std::nullopt, true, {b, d, c, a}}, {std::nullopt, false, {a, c, d, b}},
      {"from", false, {b, c, a, d}},  // Alice and alice tie: newer first
      {"from", true, {d, a, b, c}},       {"to", false, {b, d, c, a}},
      {"subject", false, {b, d, a, c}},   {"size", false, {d, b, c, a}},
      {"size", true, {c, a, b, d}},
  };
  View v;
  v.kind = "folder";
  v.folder_id = f.inbox3;
  const std::string where = *view_where(st.db, Scope::all_accounts(), v);
  for (const Case& cs : cases) {
    v.sort = cs.sort;
    v.desc = cs.desc;
    Stmt page = st.db.prepare(list_page_sql(where, view_order(v)));
    page.bind(1, std::int64_t{25}).bind(2, std::int64_t{0});
    std::vector<std::int64_t> got;
    for (const MessageRow& r : read_message_rows(page)) got.push_back(r.id);
    EXPECT_EQ(got, cs.want) << cs.sort.value_or("date") << " desc=" << cs.desc;
  }
  // Paging cuts the same order.
  v.sort.reset();
  v.desc = true;
  Stmt page = st.db.prepare(list_page_sql(where, view_order(v)));
  page.bind(1, std::int64_t{2}).bind(2, std::int64_t{1});
  std::vector<std::int64_t> got;
  for (const MessageRow& r : read_message_rows(page)) got.push_back(r.id);
  EXPECT_EQ(got, (std::vector<std::int64_t>{d, c}));

  Stmt count = st.db.prepare(view_count_sql(where));
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.get_i64(0), 4);
  EXPECT_EQ(count.get_i64(1), 2);
}

// A page of a large folder in any order is read from an index: at most the ties on the sort column
// are sorted, never the whole folder.
TEST(ListPage, EveryOrderReadsFromAnIndex) {
  TestStore st;
  struct Case {
    std::optional<std::string> sort;
    const char* index;
  };
  const Case cases[] = {
      {std::nullopt, "idx_msg_folder_date_id"}, {"from", "idx_msg_folder_fromname"}, {"to", "idx_msg_folder_to"},
      {"subject", "idx_msg_folder_subject"},    {"size", "idx_msg_folder_size"},
  };
  for (const Case& c : cases) {
    for (bool desc : {false, true}) {
      View v;
      v.sort = c.sort;
      v.desc = desc;
      Stmt plan = st.db.prepare("EXPLAIN QUERY PLAN SELECT m.id FROM messages m WHERE m.folder_id = 3 ORDER BY " +
                                view_order(v) + " LIMIT 200 OFFSET 99800");
      std::string text;
      while (plan.step()) text += plan.get_text(3) + "\n";
      EXPECT_NE(text.find(std::string("COVERING INDEX ") + c.index), std::string::npos) << text;
      EXPECT_EQ(text.find("TEMP B-TREE FOR ORDER BY"), std::string::npos) << text;
    }
  }
}

TEST(ListPage, StarredViewReadsFlaggedOutsideTrash) {
  TestStore st;
  const Folders f = add_folders(st.db);
  const std::int64_t kept = add_row(st.db, {3, f.inbox3, "a", "", "kept", 10, 1, false, true});
  add_row(st.db, {3, f.trash3, "a", "", "in trash", 20, 1, false, true});
  add_row(st.db, {3, f.junk3, "a", "", "in junk", 30, 1, false, true});
  add_row(st.db, {3, f.inbox3, "a", "", "not flagged", 40, 1});
  const std::int64_t other = add_row(st.db, {5, f.sent5, "a", "", "sent", 50, 1, true, true});
  View v;
  v.kind = "starred";
  v.desc = true;
  const std::string where = *view_where(st.db, Scope::all_accounts(), v);
  Stmt page = st.db.prepare(list_page_sql(where, view_order(v)));
  page.bind(1, std::int64_t{100}).bind(2, std::int64_t{0});
  std::vector<std::int64_t> got;
  for (const MessageRow& r : read_message_rows(page)) got.push_back(r.id);
  EXPECT_EQ(got, (std::vector<std::int64_t>{other, kept}));
}

TEST(MessageRows, ReadAllColumnsAndRefuseForeignTypes) {
  TestStore st;
  const std::int64_t folder = add_folder(st.db, 4, "INBOX", "inbox");
  sql_execute(st.db,
              "INSERT INTO messages(account_id, folder_id, from_name, from_addr, to_text, subject, preview, date, "
              "size, seen, flagged, answered, draft, has_attach) VALUES(4, ?1, 'Ann', 'ann@x', 'Bo <bo@y>', 'Hi', "
              "'Hello there', 1700000000, 1234, 1, 0, 1, 0, 1)",
              {folder});
  const std::int64_t id = st.db.last_insert_rowid();
  Stmt q = st.db.prepare("SELECT " + std::string(kListColumns) +
                         ", m.fts_id FROM messages m JOIN folders f ON f.id = m.folder_id");
  ASSERT_TRUE(q.step());
  const MessageRow want{id,         4,    folder, "INBOX", "inbox", "Ann", "ann@x", "Bo <bo@y>", "Hi", "Hello there",
                        1700000000, true, false,  true,    false,   true,  1234,    std::nullopt};
  EXPECT_EQ(message_row_from_sql(q), want);
  // A search row also needs its full-text id; a message without one is not a search row.
  EXPECT_EQ(error_of([&] { read_search_row(q); }), store_texts::invalid_column_type("Null", 17, "fts_id"));

  sql_execute(st.db, "UPDATE messages SET subject = X'00ff'");
  Stmt bad =
      st.db.prepare("SELECT " + std::string(kListColumns) + " FROM messages m JOIN folders f ON f.id = m.folder_id");
  ASSERT_TRUE(bad.step());
  EXPECT_EQ(error_of([&] { message_row_from_sql(bad); }), store_texts::invalid_column_type("Blob", 8, "subject"));
}

TEST(MessageRows, JsonFormsKeepTheirMemberOrder) {
  MessageRow r{1,   2,  3,    "INBOX", "inbox", "Ann", "ann@x", "Bo", "Hi \"there\"",
               "p", 99, true, false,   false,   true,  false,   10,   std::nullopt};
  nlohmann::json answer;
  put_json_rows(answer, {r});
  EXPECT_EQ(json::write_compact(answer),
            R"({"rows":[{"account_id":2,"answered":false,"date":99,"draft":true,"flagged":false,"folder_id":3,)"
            R"("folder_name":"INBOX","folder_role":"inbox","from_addr":"ann@x","from_name":"Ann","has_attach":false,)"
            R"("id":1,"preview":"p","seen":true,"size":10,"snippet":null,"subject":"Hi \"there\"","to_text":"Bo"}]})");
  r.snippet = "a <b>hit</b>";
  nlohmann::ordered_json ordered;
  to_json(ordered, r);
  EXPECT_EQ(json::write_compact(ordered),
            R"({"id":1,"account_id":2,"folder_id":3,"folder_name":"INBOX","folder_role":"inbox","from_name":"Ann",)"
            R"("from_addr":"ann@x","to_text":"Bo","subject":"Hi \"there\"","preview":"p","date":99,"seen":true,)"
            R"("flagged":false,"answered":false,"draft":true,"has_attach":false,"size":10,"snippet":"a <b>hit</b>"})");
  nlohmann::json empty;
  put_json_rows(empty, {});
  EXPECT_EQ(json::write_compact(empty), R"({"rows":[]})");
}

TEST(SearchCount, BindsTheMatchText) {
  TestStore st;
  sql_execute(st.db,
              "INSERT INTO msg_fts(rowid, subject, sender, recipients, body, attachments) VALUES(1, 'quarterly "
              "report', '', '', '', '')");
  sql_execute(
      st.db,
      "INSERT INTO msg_fts(rowid, subject, sender, recipients, body, attachments) VALUES(2, 'report', '', '', '', '')");
  EXPECT_EQ(count_search_hits(st.db, "SELECT count(*) FROM msg_fts WHERE msg_fts MATCH ?1", "report"), 2);
  EXPECT_EQ(count_search_hits(st.db, "SELECT count(*) FROM msg_fts WHERE msg_fts MATCH ?1", "quarter*"), 1);
  EXPECT_EQ(
      error_of([&] { count_search_hits(st.db, "SELECT count(*) FROM msg_fts WHERE rowid > ?1 AND rowid < ?2", "x"); }),
      store_texts::wrong_parameter_count(1, 2));
  EXPECT_EQ(error_of([&] { count_search_hits(st.db, "SELECT rowid FROM msg_fts WHERE msg_fts MATCH ?1", "absent"); }),
            store_texts::kNoRows);
}

TEST(ReplaceText, EveryOccurrence) {
  struct Case {
    std::string text;
    char32_t ch;
    std::string with;
    std::string want;
  };
  const Case cases[] = {
      {R"(50%_a\b)", U'\\', R"(\\)", R"(50%_a\\b)"},
      {"50%_off%", U'%', R"(\%)", R"(50\%_off\%)"},
      {"", U'_', "x", ""},
      {"no match", U'_', "x", "no match"},
      {"caf\u00e9 \u00e9t\u00e9", U'\u00e9', "e", "cafe ete"},
  };
  for (const Case& c : cases) EXPECT_EQ(replace_text(c.text, c.ch, c.with), c.want) << c.text;
}

TEST(MessageRefs, LoadOneMessageWithItsFolder) {
  TestStore st;
  sql_execute(st.db,
              "INSERT INTO folders(account_id, path, name, role, local) VALUES(2, 'Drafts', 'Drafts', 'drafts', 0)");
  const std::int64_t folder = st.db.last_insert_rowid();
  sql_execute(st.db,
              "INSERT INTO messages(account_id, folder_id, uid, message_id, seen, flagged, draft) VALUES(2, ?1, "
              "4294967295, 'abc@x', 1, 0, 1)",
              {folder});
  const std::int64_t id = st.db.last_insert_rowid();
  const MessageRef want{id, 2, folder, "Drafts", "drafts", 4294967295u, std::string("abc@x"), true, false, true, false};
  EXPECT_EQ(load_message_ref(st.db, id), want);
  EXPECT_EQ(load_message_ref(st.db, id + 1), std::nullopt);

  sql_execute(st.db, "UPDATE messages SET uid = NULL, message_id = NULL");
  const std::optional<MessageRef> ref = load_message_ref(st.db, id);
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->uid, std::nullopt);
  EXPECT_EQ(ref->message_id, std::nullopt);
}

TEST(MessageScope, ChecksIdsInGroups) {
  TestStore st;
  const std::int64_t f3 = add_folder(st.db, 3, "INBOX", "inbox");
  const std::int64_t f9 = add_folder(st.db, 9, "INBOX", "inbox");
  std::vector<std::int64_t> ids;
  {
    sql_execute(st.db, "BEGIN");
    for (int i = 0; i < 5000; ++i) ids.push_back(add_row(st.db, {3, f3, "", "", "", 0, 0}));
    sql_execute(st.db, "COMMIT");
  }
  const std::int64_t foreign = add_row(st.db, {9, f9, "", "", "", 0, 0});
  const Scope s3 = Scope::only({3});

  EXPECT_NO_THROW(check_messages_in_scope(s3, st.db, ids));
  EXPECT_NO_THROW(check_messages_in_scope(s3, st.db, {}));
  EXPECT_NO_THROW(check_messages_in_scope(Scope::only({}), st.db, {}));
  EXPECT_NO_THROW(check_messages_in_scope(Scope::all_accounts(), st.db, {foreign}));
  EXPECT_NO_THROW(check_messages_in_scope(s3, st.db, {foreign + 1000}));  // no such message
  EXPECT_EQ(error_of([&] { check_messages_in_scope(Scope::only({}), st.db, {ids[0]}); }), store_texts::kNotAvailable);

  // The refused id sits in the second group of 5,000.
  std::vector<std::int64_t> with_foreign = ids;
  with_foreign.push_back(foreign);
  EXPECT_EQ(error_of([&] { check_messages_in_scope(s3, st.db, with_foreign); }), store_texts::kNotAvailable);
}

}  // namespace
}  // namespace qs
