#include <gtest/gtest.h>

#include "store/contacts.hpp"
#include "store/db_fixture.hpp"
#include "store/json_ids.hpp"
#include "store/scope.hpp"
#include "store/settings.hpp"
#include "util/app_error.hpp"

namespace qs {
namespace {

using test::query_int;
using test::TestStore;

TEST(Scope, AllowsAndFilters) {
  struct Case {
    const char* name;
    Scope scope;
    std::string filter;  // on m.account_id
    std::vector<std::int64_t> allowed, refused;
  };
  const Case cases[] = {
      {"all accounts", Scope::all_accounts(), "1", {1, 4, -3}, {}},
      {"no accounts", Scope::only({}), "0", {}, {1, 4}},
      {"one account", Scope::only({4}), "m.account_id IN (4)", {4}, {3, 5}},
      {"kept in the session's order", Scope::only({7, 3}), "m.account_id IN (7,3)", {3, 7}, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scope_filter(c.scope, "m.account_id"), c.filter);
    for (std::int64_t id : c.allowed) EXPECT_TRUE(scope_allows_account(c.scope, id)) << id;
    for (std::int64_t id : c.refused) EXPECT_FALSE(scope_allows_account(c.scope, id)) << id;
  }
  EXPECT_EQ(scope_filter(Scope::only({4}), "account_id"), "account_id IN (4)");
}

TEST(JsonIds, NumbersInOrder) {
  EXPECT_EQ(json_id_array({}).dump(), "[]");
  EXPECT_EQ(json_id_array({9, 2, 9223372036854775807}).dump(), "[9,2,9223372036854775807]");
}

TEST(Settings, WriteReplacesAndReadFallsBack) {
  TestStore s;
  EXPECT_EQ(read_setting(s.db, "remote_port"), std::nullopt);
  write_setting(s.db, "index_attachments", "1");
  write_setting(s.db, "index_attachments", "0");
  EXPECT_EQ(read_setting(s.db, "index_attachments"), "0");
  EXPECT_EQ(query_int(s.db, "SELECT count(*) FROM settings"), 1);
  // Any key and any text.
  write_setting(s.db, "", "");
  write_setting(s.db, "ключ 'quoted'", "value; DROP TABLE settings; --");
  EXPECT_EQ(read_setting(s.db, ""), "");
  EXPECT_EQ(read_setting(s.db, "ключ 'quoted'"), "value; DROP TABLE settings; --");

  // A store without the table reads as missing values; writing reports the library's error.
  s.db.exec_batch("DROP TABLE settings");
  EXPECT_EQ(read_setting(s.db, "index_attachments"), std::nullopt);
  EXPECT_THROW(write_setting(s.db, "index_attachments", "1"), AppError);
}

TEST(Settings, RemoteRequestRecord) {
  struct Case {
    const char* json;
    std::string key, value, error;
  };
  const Case cases[] = {
      {R"({"key":"remote_port","value":"48000"})", "remote_port", "48000", ""},
      {R"({"value":"1","key":"index_attachments","extra":[1,2]})", "index_attachments", "1", ""},
      {R"(["k","v"])", "k", "v", ""},
      {R"({"key":"k"})", "", "", "missing field `value`"},
      {R"({"key":"k","value":1})", "", "", "invalid type: integer `1`, expected a string"},
      {R"({"key":null,"value":"1"})", "", "", "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      SetSetting got = read_set_setting(json::parse_value(c.json));
      EXPECT_EQ(c.error, "");
      EXPECT_EQ(got.key, c.key);
      EXPECT_EQ(got.value, c.value);
    } catch (const JsonError& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

TEST(Contacts, RowsInOrderAndStrictText) {
  TestStore s;
  Stmt st = s.db.prepare("SELECT * FROM (VALUES('Ann', 'ann@x', 5), ('', 'bob@y', 2))");
  EXPECT_EQ(collect_contact_rows(st), (std::vector<ContactRow>{{"Ann", "ann@x"}, {"", "bob@y"}}));
  Stmt bad = s.db.prepare("SELECT * FROM (VALUES('Ann', 'ann@x'), (NULL, 'bob@y'))");
  EXPECT_THROW(collect_contact_rows(bad), AppError);
}

}  // namespace
}  // namespace qs
