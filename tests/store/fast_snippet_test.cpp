#include "store/fast_snippet.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "store/db_fixture.hpp"
#include "util/app_error.hpp"

namespace qs {
namespace {

using test::TestStore;

struct Doc {
  std::optional<std::string> subject, sender, recipients, body, attachments;
};

void add_doc(Db& db, std::int64_t rowid, const Doc& d) {
  Stmt st = db.prepare(
      "INSERT INTO msg_fts(rowid, subject, sender, recipients, body, attachments) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
  st.bind(1, rowid);
  const std::optional<std::string>* cols[] = {&d.subject, &d.sender, &d.recipients, &d.body, &d.attachments};
  for (int i = 0; i < 5; ++i) {
    if (*cols[i]) {
      st.bind(i + 2, std::string_view(**cols[i]));
    } else {
      st.bind_null(i + 2);
    }
  }
  while (st.step()) {
  }
}

// Rows where the two functions answer differently, as "rowid: fts5 | ours".
std::vector<std::string> differences(Db& db, const std::string& match, const std::string& args) {
  Stmt st = db.prepare("SELECT rowid, snippet(msg_fts, " + args + "), fast_snippet(msg_fts, " + args +
                       ") FROM msg_fts WHERE msg_fts MATCH ?1 ORDER BY rowid DESC");
  st.bind(1, match);
  std::vector<std::string> out;
  while (st.step()) {
    const std::string theirs = st.is_null(1) ? "<null>" : st.get_text(1);
    const std::string ours = st.is_null(2) ? "<null>" : st.get_text(2);
    if (theirs != ours) out.push_back(std::to_string(st.get_i64(0)) + ": " + theirs + " | " + ours);
  }
  return out;
}

TEST(FastSnippet, AnswersAsFts5SnippetDoesOnHandMadeRows) {
  TestStore s;
  std::string with_nul = "before the zero byte report";
  with_nul += '\0';
  with_nul += " after it report again";
  const std::vector<Doc> docs = {
      {"Re: quarterly report", "Ann <ann@example.com>", "bob@example.com",
       "Hello Bob. The report is attached: please review the report before Monday. Regards, Ann", std::nullopt},
      {"Budget review", std::nullopt, "team@example.com",
       "We met. budget review: the budget review went well.\n\nNext budget review in May", "review.pdf"},
      {"", "", "", "", ""},
      {"short", "x", "y", "report", "z"},
      {"Café naïve résumé", "Zoë", "", "café CAFE cafe. Naive: resume", std::nullopt},
      {"overlap", "", "", "a b c a b c d a b", ""},
      {"nul", "", "", with_nul, ""},
  };
  for (size_t i = 0; i < docs.size(); ++i) add_doc(s.db, static_cast<std::int64_t>(i + 1), docs[i]);

  const char* matches[] = {
      "\"report\"*", "\"re\"*",          "\"budget review\"", "subject : \"budget\"*",      "\"cafe\"",
      "\"resume\"*", "\"a b\" \"b c\"*", "\"a\" OR \"d\"",    "\"review\" NEAR \"budget\"", "body : \"report\"",
      "\"zoe\"",     "\"x\"*",           "\"after\"",
  };
  const char* args[] = {
      "-1, char(1), char(2), '…', 14", "-1, '[', ']', '...', 0",    "-1, '[', ']', '...', 1", "3, '<b>', '</b>', '', 3",
      "0, '[', ']', '.', 64",          "-1, NULL, NULL, NULL, 100", "4, '[', ']', '.', 2",    "1, '[', ']', '.', -5",
  };
  for (const char* m : matches) {
    for (const char* a : args) {
      EXPECT_EQ(differences(s.db, m, a), std::vector<std::string>{}) << m << " with " << a;
    }
  }
}

TEST(FastSnippet, AnswersAsFts5SnippetOnGeneratedMail) {
  TestStore s;
  const std::vector<std::string> words = {"report", "reports", "review",  "budget", "re",  "meeting", "café",
                                          "cafe",   "Résumé",  "the",     "a",      "we",  "change",  "x",
                                          "office", "invoice", "regards", "thanks", "ann", "bob",     "x2"};
  // Separators of ASCII and beyond; a letter beyond ASCII may follow an ASCII word at once.
  const std::vector<std::string> gaps = {" ", " ", " ", ", ",       ". ",           ": ",        ".\n", "\n\n", " - ",
                                         ":", ".", "_", "\xC2\xA0", "\xE2\x80\x94", "\xC3\xA9 ", " ",   " "};
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  auto text = [&](int max_words) {
    std::string t;
    const int n = static_cast<int>(rng() % static_cast<unsigned>(max_words + 1));
    for (int i = 0; i < n; ++i) t += pick(words) + pick(gaps);
    return t;
  };
  auto maybe = [&](int max_words) -> std::optional<std::string> {
    if (rng() % 10 == 0) return std::nullopt;
    return text(max_words);
  };
  for (int i = 1; i <= 400; ++i) add_doc(s.db, i, {maybe(8), maybe(3), maybe(4), maybe(300), maybe(5)});

  std::vector<std::string> matches;
  for (int i = 0; i < 40; ++i) {
    std::string m;
    const int terms = 1 + static_cast<int>(rng() % 3);
    for (int t = 0; t < terms; ++t) {
      if (!m.empty()) m += rng() % 4 == 0 ? " OR " : " ";
      if (rng() % 5 == 0) m += std::string(rng() % 2 ? "body" : "subject") + " : ";
      if (rng() % 4 == 0) {
        m += "\"" + pick(words) + " " + pick(words) + "\"";
      } else {
        const std::string w = pick(words);
        m += "\"" + w.substr(0, 1 + rng() % w.size()) + "\"*";
      }
    }
    matches.push_back(m);
  }
  for (const std::string& m : matches) {
    for (const char* a : {"-1, char(1), char(2), '…', 14", "-1, '[', ']', '…', 5", "3, '[', ']', '…', 30"}) {
      EXPECT_EQ(differences(s.db, m, a), std::vector<std::string>{}) << m << " with " << a;
    }
  }
}

// With a row count, the query's first rows get the snippet and the rest none, whatever their order.
TEST(FastSnippet, GivesSnippetsToTheFirstRowsOnly) {
  TestStore s;
  for (int i = 1; i <= 30; ++i) add_doc(s.db, i, {"report " + std::to_string(i), "", "", "the report", ""});
  for (const char* order : {"DESC", "ASC"}) {
    Stmt st = s.db.prepare(
        "SELECT snippet(msg_fts, -1, '[', ']', '.', 5), fast_snippet(msg_fts, -1, '[', ']', '.', 5, 4) FROM msg_fts "
        "WHERE msg_fts MATCH 'rep*' ORDER BY rowid " +
        std::string(order));
    int row = 0;
    while (st.step()) {
      if (++row <= 4) {
        EXPECT_EQ(st.get_text(1), st.get_text(0)) << order << " row " << row;
      } else {
        EXPECT_TRUE(st.is_null(1)) << order << " row " << row;
      }
    }
    EXPECT_EQ(row, 30);
  }
}

// Scored as one phrase, an OR of the words under a prefix gives the prefix query's snippet; scored
// as phrases of their own the words would pull the window towards where several of them meet.
TEST(FastSnippet, ScoresGroupedPhrasesAsTheOnePhraseTheyStandFor) {
  TestStore s;
  const std::string filler = " the a we the a we the a we the a we the a we ";
  add_doc(s.db, 1, {"", "", "", "report budget" + filler + "reports reporting report" + filler + "end", ""});
  add_doc(s.db, 2, {"", "", "", "reporting" + filler + "budget reports budget report" + filler, ""});
  const struct {
    const char* prefix_query;
    const char* or_query;
    const char* groups;
  } cases[] = {
      {R"("report"*)", R"(("report" OR "reports" OR "reporting"))", "0 0 0"},
      {R"("report"* "budget"*)", R"(("report" OR "reports" OR "reporting") AND "budget"*)", "0 0 0 1"},
  };
  const std::string args = "-1, '[', ']', '.', 6";
  for (const auto& c : cases) {
    Stmt theirs =
        s.db.prepare("SELECT rowid, snippet(msg_fts, " + args + ") FROM msg_fts WHERE msg_fts MATCH ?1 ORDER BY rowid");
    Stmt ours = s.db.prepare("SELECT rowid, fast_snippet(msg_fts, " + args + ", 100, ?2), fast_snippet(msg_fts, " +
                             args + ") FROM msg_fts WHERE msg_fts MATCH ?1 ORDER BY rowid");
    theirs.bind(1, c.prefix_query);
    ours.bind(1, c.or_query).bind(2, c.groups);
    int ungrouped_differs = 0;
    while (theirs.step()) {
      ASSERT_TRUE(ours.step()) << c.or_query;
      EXPECT_EQ(ours.get_i64(0), theirs.get_i64(0));
      EXPECT_EQ(ours.get_text(1), theirs.get_text(1)) << c.or_query << " row " << theirs.get_i64(0);
      ungrouped_differs += ours.get_text(2) != theirs.get_text(1);
    }
    EXPECT_FALSE(ours.step());
    EXPECT_GT(ungrouped_differs, 0) << c.or_query;  // the rows do tell grouped from ungrouped scoring
  }
  // Groups that do not fit the query's phrases are refused.
  for (const char* groups : {"0 0", "0 0 0 0", "1 1 1", "0 2 2", "0 1 0", "0 x 0", "0 0 99999999999"}) {
    EXPECT_THROW(
        {
          Stmt st = s.db.prepare("SELECT fast_snippet(msg_fts, " + args +
                                 ", 100, ?1) FROM msg_fts WHERE msg_fts MATCH '\"report\" OR \"reports\" OR "
                                 "\"reporting\"'");
          st.bind(1, groups);
          while (st.step()) {
          }
        },
        AppError)
        << groups;
  }
}

TEST(FastSnippet, RefusesWhatFts5SnippetRefuses) {
  TestStore s;
  add_doc(s.db, 1, {"report", "", "", "report", ""});
  for (const std::string call : {"fast_snippet(msg_fts, 9, '[', ']', '.', 5)", "fast_snippet(msg_fts, -1, '[')",
                                 "fast_snippet(msg_fts, -1, '[', ']', '.', 5, 1, 2)"}) {
    EXPECT_THROW(
        {
          Stmt st = s.db.prepare("SELECT " + call + " FROM msg_fts WHERE msg_fts MATCH 'report'");
          while (st.step()) {
          }
        },
        AppError)
        << call;
  }
}

}  // namespace
}  // namespace qs
