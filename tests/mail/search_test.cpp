// Full-text search: the query reader as tables, and searches through the command of a real host
// over a seeded store (snippets, field prefixes, counting, the scope).
#include <gtest/gtest.h>

#include "commands/mail_answers.hpp"
#include "mail/search.hpp"
#include "mail_fixture.hpp"

namespace qs::test {
namespace {

using nlohmann::json;

TEST(QueryTokens, SplitAtBlanksOutsidePhrases) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<QueryToken> expected;
  };
  const Case cases[] = {
      {"words", "  ann\tbob\u3000cy ", {{"ann", false}, {"bob", false}, {"cy", false}}},
      {"phrase", R"(a "b c" d)", {{"a", false}, {"b c", true}, {"d", false}}},
      {"prefix joins its phrase", R"(subject:"b c")", {{"subject:b c", true}}},
      {"quote inside a word splits it", R"(ab"cd ef)", {{"ab", false}, {"cd ef", true}}},
      {"empty phrase", R"("")", {{"", true}}},
      {"no blank between phrases", R"("a""b")", {{"a", true}, {"b", true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize_query(c.query), c.expected) << c.name;
}

TEST(MatchText, TermsPerToken) {
  struct Case {
    const char* name;
    const char* query;
    const char* expected;
  };
  const Case cases[] = {
      {"blank", " \t ", ""},
      {"plain words are prefixes", "ann bo", R"("ann"* "bo"*)"},
      {"field prefix in any case", "Subject:foo", R"(subject : "foo"*)"},
      {"field then plain word", "subject:foo bar", R"(subject : "foo"* "bar"*)"},
      {"field phrase", R"(subject:"foo bar")", R"(subject : "foo bar")"},
      {"phrase in every column", R"("foo bar")", R"("foo bar")"},
      {"recipient fields", "to:ann CC:bob", R"(recipients : "ann"* recipients : "bob"*)"},
      {"sender", "from:dora", R"(sender : "dora"*)"},
      {"body", "body:noon", R"(body : "noon"*)"},
      {"attachment fields", "file:a filename:b attachment:c",
       R"(attachments : "a"* attachments : "b"* attachments : "c"*)"},
      {"colon at the end", "note:", R"("note:"*)"},
      {"unknown prefix", "x:y", R"("x:y"*)"},
      {"unclosed phrase", R"(say "hello wor)", R"("say"* "hello wor")"},
      {"word without letters is dropped", "... ann --", R"("ann"*)"},
      {"only such words", "... -- !", ""},
      {"a phrase of punctuation stays", R"("...")", R"("...")"},
      {"digits count", "2024", R"("2024"*)"},
      {"letters of any script", "ñandú Σ", R"("ñandú"* "Σ"*)"},
      {"empty phrase is dropped", R"(ann "")", R"("ann"*)"},
      {"field prefix with an empty phrase is plain text", R"(from:"")", R"("from:")"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_match_text(c.query), c.expected) << c.name;
}

// A row without a snippet is written with null, as list rows are.
TEST(SearchAnswer, NullSnippetIsWrittenAsNull) {
  SearchResult r;
  r.rows.push_back(MessageRow{.id = 5, .snippet = std::nullopt});
  r.rows.push_back(MessageRow{.id = 6,
                              .snippet = std::string("a \x01"
                                                     "b\x02 \xE2\x80\xA6")});
  r.total = 2;
  r.micros = 17;
  const std::string out = commands::search_answer(r);
  EXPECT_NE(out.find(R"("size":0,"snippet":null},{"id":6)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("snippet":"a \u0001b\u0002 …"}],"total":2,"micros":17})"), std::string::npos) << out;
}

class Search : public SeededMail {
 protected:
  json search(const std::string& query, std::int64_t limit = 50) {
    Answer a = host().call("search_messages", json{{"query", query}, {"limit", limit}}.dump());
    EXPECT_TRUE(a.ok) << a.json;
    return json::parse(a.json);
  }
  static std::vector<std::int64_t> ids(const json& answer) {
    std::vector<std::int64_t> out;
    for (const auto& r : answer["rows"]) out.push_back(r["id"].get<std::int64_t>());
    return out;
  }
};

TEST_F(Search, NewestFirstWithMarkedSnippets) {
  Answer a = host().call("search_messages", R"({"query":"repo","limit":50})");
  ASSERT_TRUE(a.ok);
  EXPECT_NE(a.json.find(R"(\u0001report\u0002)"), std::string::npos) << a.json;
  const json j = json::parse(a.json);
  EXPECT_EQ(ids(j), (std::vector<std::int64_t>{m9, m8, m2, m1}));
  EXPECT_EQ(j["total"], 4);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"micros", "rows", "total"}));  // nlohmann sorts; exactly three
  EXPECT_LT(a.json.find("\"rows\""), a.json.find("\"total\""));
  EXPECT_LT(a.json.find("\"total\""), a.json.find("\"micros\""));
  for (const auto& r : j["rows"]) {
    EXPECT_TRUE(r["snippet"].is_string());
    EXPECT_NE(r["snippet"].get<std::string>().find("\x01"), std::string::npos);
  }
}

TEST_F(Search, FieldPrefixesAndPhrases) {
  auto rows_of = [&](const std::string& q) { return ids(search(q)); };
  EXPECT_EQ(rows_of("Subject:quarterly"), rows_of("subject:quarterly"));
  EXPECT_EQ(rows_of("subject:quarterly"), (std::vector<std::int64_t>{m9, m1}));
  // Both terms must match: the field one in its column, the plain one anywhere.
  EXPECT_EQ(rows_of("subject:quarterly numbers"), (std::vector<std::int64_t>{m1}));
  EXPECT_EQ(rows_of(R"(subject:"report draft")"), (std::vector<std::int64_t>{m9}));
  EXPECT_EQ(rows_of(R"("report can")"), (std::vector<std::int64_t>{m2}));
  EXPECT_EQ(rows_of("from:dora"), (std::vector<std::int64_t>{m8}));
  EXPECT_EQ(rows_of("to:carl"), (std::vector<std::int64_t>{m2}));
  EXPECT_TRUE(rows_of("body:quarterly").empty());
}

TEST_F(Search, LimitsAndCounts) {
  // Prefixes with a prefix index of their length are counted apart; the others in one pass with the hits.
  for (const std::string query : {"repo", "report"}) {
    json j = search(query, 2);
    EXPECT_EQ(ids(j), (std::vector<std::int64_t>{m9, m8})) << query;
    EXPECT_EQ(j["total"], 4) << query;  // the hits filled the limit: counted
    for (const auto& r : j["rows"]) EXPECT_TRUE(r["snippet"].is_string()) << query;
    j = search(query, 0);
    EXPECT_EQ(ids(j), (std::vector<std::int64_t>{m9})) << query;
    EXPECT_EQ(j["total"], 4) << query;
    j = search(query, 5000);
    EXPECT_EQ(j["rows"].size(), 4u) << query;
    EXPECT_EQ(j["total"], 4) << query;
  }

  // A full-text row left without its message counts, but gives no row.
  {
    auto db = state().main_db.lock();
    sql_execute(*db, "DELETE FROM messages WHERE id = ?1", {m9});
  }
  json j = search("quarterly", 50);
  EXPECT_EQ(ids(j), (std::vector<std::int64_t>{m1}));
  EXPECT_EQ(j["total"], 2);
}

TEST_F(Search, NothingToSearchAnswersTheEmptyResult) {
  for (const char* q : {"", "   ", "...", "\"\"", "-- !"}) {
    EXPECT_EQ(host().call("search_messages", json{{"query", q}, {"limit", 10}}.dump()),
              (Answer{true, R"({"rows":[],"total":0,"micros":0})"}))
        << q;
  }
  EXPECT_EQ(host().call("search_messages", R"({"limit":10})"),
            (Answer{false,
                    "\"invalid args `query` for command `search_messages`: command search_messages missing "
                    "required key query\""}));
}

TEST_F(Search, SessionScopeNarrowsHitsAndCount) {
  auto ids_in = [&](const Scope& scope, std::int64_t limit, std::int64_t* total) {
    SearchResult r = search_messages_in_scope(state().main_db, scope, "report", limit);
    *total = r.total;
    std::vector<std::int64_t> out;
    for (const MessageRow& row : r.rows) out.push_back(row.id);
    return out;
  };
  std::int64_t total = 0;
  EXPECT_EQ(ids_in(Scope::only({1}), 1, &total), (std::vector<std::int64_t>{m2}));
  EXPECT_EQ(total, 2);
  EXPECT_EQ(ids_in(Scope::only({1, 2}), 50, &total), (std::vector<std::int64_t>{m8, m2, m1}));
  EXPECT_EQ(total, 3);
  EXPECT_TRUE(ids_in(Scope::only({}), 50, &total).empty());
  EXPECT_EQ(total, 0);
}

}  // namespace
}  // namespace qs::test
