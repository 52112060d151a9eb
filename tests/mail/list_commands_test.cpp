// Message lists and positions through the commands of a real host, and the scope rules through the
// operations a remote session reaches.
#include <gtest/gtest.h>

#include "mail/lists.hpp"
#include "mail_fixture.hpp"
#include "store/queries.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"

namespace qs::test {
namespace {

using nlohmann::json;

std::string folder_view(std::int64_t folder, const char* sort = nullptr, bool desc = true) {
  json v = {{"kind", "folder"}, {"folder_id", folder}, {"desc", desc}};
  if (sort) v["sort"] = sort;
  return v.dump();
}

class Lists : public SeededMail {
 protected:
  // The ids of a list_messages answer, and the answer itself.
  std::vector<std::int64_t> ids(const std::string& view_json, std::int64_t offset = 0, std::int64_t limit = 200) {
    Answer a = host().call("list_messages", R"({"view":)" + view_json + R"(,"offset":)" + std::to_string(offset) +
                                                R"(,"limit":)" + std::to_string(limit) + "}");
    EXPECT_TRUE(a.ok) << a.json;
    last = json::parse(a.json);
    std::vector<std::int64_t> out;
    for (const auto& r : last["rows"]) out.push_back(r["id"].get<std::int64_t>());
    return out;
  }
  json last;
};

TEST_F(Lists, RowAndPageLayout) {
  Answer a = host().call("list_messages", R"({"view":)" + folder_view(inbox1) + R"(,"offset":3,"limit":1})");
  ASSERT_TRUE(a.ok) << a.json;
  const std::string size = std::to_string(scalar("SELECT size FROM messages WHERE id = " + std::to_string(m1)));
  EXPECT_EQ(a.json, R"({"rows":[{"id":)" + std::to_string(m1) + R"(,"account_id":1,"folder_id":)" +
                        std::to_string(inbox1) +
                        R"(,"folder_name":"INBOX","folder_role":"inbox","from_name":"Zoe Weber",)"
                        R"("from_addr":"zoe@example.com","to_text":"Ann <ann@example.org>",)"
                        R"("subject":"Quarterly report","preview":"The numbers are attached for your review.",)"
                        R"("date":1000,"seen":true,"flagged":false,"answered":false,"draft":false,)"
                        R"("has_attach":false,"size":)" +
                        size + R"(,"snippet":null}],"total":4,"unread":2})");
}

TEST_F(Lists, OffsetAndLimitAreClamped) {
  EXPECT_EQ(ids(folder_view(inbox1), -5, 0), (std::vector<std::int64_t>{m4}));
  EXPECT_EQ(last["total"], 4);
  EXPECT_EQ(ids(folder_view(inbox1), 2, 30000), (std::vector<std::int64_t>{m2, m1}));
  EXPECT_EQ(ids(folder_view(inbox1), 9, 10), (std::vector<std::int64_t>{}));
  EXPECT_EQ(last["total"], 4);
}

TEST_F(Lists, PageNeverExceedsTheLargestPage) {
  const std::int64_t big = add_folder(1, "Big");
  {
    auto db = state().main_db.lock();
    sql_execute(*db,
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 25003) "
                "INSERT INTO messages(account_id, folder_id, date, seen) SELECT 1, ?1, x, x % 2 FROM n",
                {big});
  }
  ids(folder_view(big), 0, 30000);
  EXPECT_EQ(last["rows"].size(), 25000u);
  EXPECT_EQ(last["total"], 25003);
  EXPECT_EQ(last["unread"], 12501);
}

TEST_F(Lists, ViewsThatSelectNothingAnswerAnEmptyPage) {
  const char* empty = R"({"rows":[],"total":0,"unread":0})";
  for (const std::string& view : {folder_view(empty1), std::string(R"({"kind":"folder","folder_id":null,"desc":true})"),
                                  std::string(R"({"kind":"sent","role":"sent","desc":true})"),
                                  std::string(R"({"kind":"folder","folder_id":999999,"desc":false})")}) {
    EXPECT_EQ(host().call("list_messages", R"({"view":)" + view + R"(,"offset":0,"limit":50})"), (Answer{true, empty}))
        << view;
  }
}

TEST_F(Lists, SortKeysAndDirections) {
  struct Case {
    const char* name;
    const char* sort;
    bool desc;
    std::vector<std::int64_t> expected;
  };
  const Case cases[] = {
      {"date newest first", nullptr, true, {m4, m3, m2, m1}},
      {"date oldest first", "date", false, {m1, m2, m3, m4}},
      // Names compare without case (the two Ann Bauers tie, newest first); bob's name is his address.
      {"sender ascending", "from", false, {m4, m3, m2, m1}},
      {"sender descending", "from", true, {m1, m2, m4, m3}},
      {"subject ascending", "subject", false, {m3, m2, m1, m4}},
      {"size descending", "size", true, {m3, m2, m1, m4}},
      {"sort names are case-sensitive", "Size", true, {m4, m3, m2, m1}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(folder_view(inbox1, c.sort, c.desc)), c.expected) << c.name;
}

// Pages past the middle of a view are read from its far end, and pages of a role view merge its
// folders; every page must be the same slice of the view as the plain ordered query gives, ties
// included.
TEST_F(Lists, EveryPageIsASliceOfTheOrderedView) {
  const std::int64_t ties = add_folder(1, "Ties");
  for (std::int64_t account : {1, 2, 3}) {
    const std::int64_t folder = add_folder(account, "Archive", "archive");
    auto db = state().main_db.lock();
    // Few distinct names (differing in case only), dates, sizes and subjects: mostly ties, also
    // across the folders of the role view.
    for (std::int64_t f : {folder, account == 1 ? ties : std::int64_t{0}}) {
      if (f == 0) continue;
      sql_execute(*db,
                  "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 13 * ?2) "
                  "INSERT INTO messages(account_id, folder_id, from_name, to_text, subject, date, size, seen) "
                  "SELECT ?3, ?1, CASE x % 3 WHEN 0 THEN 'ann' WHEN 1 THEN 'Ann' ELSE '' END, "
                  "CASE x % 4 WHEN 0 THEN 'b' ELSE 'B' END, CASE x % 5 WHEN 0 THEN '' ELSE 'Re' END, "
                  "x % 4 * 100, x % 3, x % 2 FROM n",
                  {f, account, account});
    }
  }
  const View views[] = {{.kind = "folder", .folder_id = ties}, {.kind = "archive", .role = "archive"}};
  for (const View& base : views) {
    for (const char* sort : {"date", "from", "to", "subject", "size"}) {
      for (bool desc : {false, true}) {
        View v = base;
        v.sort = sort;
        v.desc = desc;
        std::vector<std::int64_t> whole;
        std::int64_t unread = 0;
        {
          auto db = state().main_db.lock();
          const std::string where = *view_where(*db, Scope::all_accounts(), v);
          Stmt st = db->prepare(list_page_sql(where, view_order(v)));
          st.bind(1, std::int64_t{1000}).bind(2, std::int64_t{0});
          for (const MessageRow& r : read_message_rows(st)) {
            whole.push_back(r.id);
            unread += r.seen ? 0 : 1;
          }
        }
        const auto total = static_cast<std::int64_t>(whole.size());
        for (std::int64_t limit : {1, 4, 9}) {
          for (std::int64_t offset = 0; offset <= total + 1; ++offset) {
            const ListPage page = list_messages_in_scope(state().main_db, Scope::all_accounts(), v, offset, limit);
            std::vector<std::int64_t> got;
            for (const MessageRow& r : page.rows) got.push_back(r.id);
            const std::vector<std::int64_t> want(whole.begin() + std::min(offset, total),
                                                 whole.begin() + std::min(offset + limit, total));
            EXPECT_EQ(got, want) << base.kind << " " << sort << " desc=" << desc << " offset " << offset << " limit "
                                 << limit;
            EXPECT_EQ(page.total, total);
            EXPECT_EQ(page.unread, unread);
          }
        }
      }
    }
  }
}

TEST_F(Lists, RoleAndStarredViews) {
  EXPECT_EQ(ids(R"({"kind":"inbox","role":"inbox","desc":true})"), (std::vector<std::int64_t>{m9, m8, m4, m3, m2, m1}));
  EXPECT_EQ(last["unread"], 3);
  EXPECT_EQ(ids(R"({"kind":"inbox","role":"inbox","account_id":2,"desc":true})"), (std::vector<std::int64_t>{m8}));
  // A null role lists the folders without one.
  EXPECT_EQ(ids(R"({"kind":"other","role":null,"desc":true})"), (std::vector<std::int64_t>{m7}));
  // Starred leaves trash and junk out, across accounts.
  EXPECT_EQ(ids(R"({"kind":"starred","desc":true})"), (std::vector<std::int64_t>{m8, m7, m2}));
  EXPECT_EQ(ids(R"({"kind":"starred","account_id":1,"desc":false})"), (std::vector<std::int64_t>{m2, m7}));
}

TEST_F(Lists, SessionScopes) {
  auto list = [&](const Scope& scope, View v) {
    std::vector<std::int64_t> out;
    for (const MessageRow& r : list_messages_in_scope(state().main_db, scope, v, 0, 100).rows) out.push_back(r.id);
    return out;
  };
  View inboxes{.kind = "inbox", .role = "inbox", .desc = true};
  EXPECT_EQ(list(Scope::only({1, 2}), inboxes), (std::vector<std::int64_t>{m8, m4, m3, m2, m1}));
  EXPECT_TRUE(list(Scope::only({}), inboxes).empty());

  View other_account = inboxes;
  other_account.account_id = 3;
  View folder_of_3{.kind = "folder", .folder_id = inbox3};
  View folder_of_3_named = folder_of_3;
  folder_of_3_named.account_id = 3;
  // A folder outside the scope reads as empty; naming its account is refused.
  EXPECT_TRUE(list(Scope::only({1, 2}), folder_of_3).empty());
  for (const View& v : {other_account, folder_of_3_named}) {
    try {
      list_messages_in_scope(state().main_db, Scope::only({1, 2}), v, 0, 10);
      ADD_FAILURE() << "not refused";
    } catch (const AppError& e) {
      EXPECT_EQ(e.what(), store_texts::kNotAvailable);
    }
    try {
      view_position_in_scope(state().main_db, Scope::only({1, 2}), v, m9, std::nullopt, std::nullopt);
      ADD_FAILURE() << "not refused";
    } catch (const AppError& e) {
      EXPECT_EQ(e.what(), store_texts::kNotAvailable);
    }
  }
}

TEST_F(Lists, PositionsByIdAndByPrefix) {
  auto position = [&](const std::string& view, const std::string& rest) {
    Answer a = host().call("view_position", R"({"view":)" + view + rest + "}");
    EXPECT_TRUE(a.ok) << a.json;
    return a.json;
  };
  auto at = [](std::int64_t pos, std::int64_t id) {
    return "[" + std::to_string(pos) + "," + std::to_string(id) + "]";
  };
  // Two extra messages: a subject with LIKE's wildcards as plain characters, and a newer one that
  // those wildcards would match if they were not escaped.
  const std::int64_t m10 = add_message(1, inbox1, {.subject = "a_b 50%", .date = 500});
  const std::int64_t m11 = add_message(1, inbox1, {.subject = "axb", .date = 600});
  const std::string inbox = folder_view(inbox1);
  struct Case {
    const char* name;
    std::string rest;
    std::string expected;
  };
  const Case cases[] = {
      {"by id", R"(,"id":)" + std::to_string(m2), at(2, m2)},
      {"id wins over a prefix", R"(,"id":)" + std::to_string(m1) + R"(,"field":"subject","prefix":"re")", at(3, m1)},
      {"id of another view", R"(,"id":)" + std::to_string(m8), "null"},
      {"subject prefix in capitals", R"(,"field":"subject","prefix":"RE: 1")", at(0, m4)},
      {"sender is the name, else the address", R"(,"field":"from","prefix":"bob_")", at(2, m2)},
      {"underscore is a plain character", R"(,"field":"subject","prefix":"a_b")", at(5, m10)},
      {"a typed prefix is not a wildcard", R"(,"field":"subject","prefix":"ax")", at(4, m11)},
      {"percent is a plain character", R"(,"field":"subject","prefix":"100%")", at(1, m3)},
      {"percent matches no run", R"(,"field":"subject","prefix":"1%done")", "null"},
      {"recipients skip leading quotes", R"(,"field":"to","prefix":"carl,")", at(2, m2)},
      {"empty prefix", R"(,"field":"subject","prefix":"")", "null"},
      {"no prefix", R"(,"field":"subject")", "null"},
      {"unknown field", R"(,"field":"cc","prefix":"a")", "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(position(inbox, c.rest), c.expected) << c.name;
  // Positions follow the view's order: ascending by date, m1 comes after the two extra messages.
  EXPECT_EQ(position(folder_view(inbox1, "date", false), R"(,"id":)" + std::to_string(m1)), at(2, m1));
}

TEST(PrefixPattern, LowerCasedAndEscaped) {
  EXPECT_EQ(prefix_like_pattern("ÀB\\%_"), "àb\\\\\\%\\_%");
  EXPECT_EQ(prefix_like_pattern("ΣΑΣ"), "σας%");
}

}  // namespace
}  // namespace qs::test
