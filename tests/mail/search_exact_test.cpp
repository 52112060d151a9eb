// Search answers exactly what the plain statements answer: the newest hits of the FTS5 query with
// FTS5's own snippet(), the message rows of those hits, and the number of matches, on generated
// mail with every class of query, several limits and scopes, and rows deleted from both tables.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mail/search.hpp"
#include "store/db_fixture.hpp"
#include "store/scope.hpp"
#include "store/split_count.hpp"
#include "util/app_error.hpp"
#include "util/guarded.hpp"

namespace qs::test {
namespace {

struct Answer {
  std::vector<std::pair<std::int64_t, std::string>> rows;  // message id, snippet
  std::int64_t total = 0;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  os << "total " << a.total << ":";
  for (const auto& [id, snippet] : a.rows) os << "\n  " << id << " " << snippet;
  return os;
}

std::string snippet_text(const std::optional<std::string>& s) { return s ? *s : "<null>"; }

// The answer as the plain statements give it.
Answer plain_answer(Db& db, const Scope& scope, const std::string& query, std::int64_t limit) {
  Answer a;
  const std::string match = build_match_text(query);
  if (match.empty()) return a;
  limit = std::clamp<std::int64_t>(limit, 1, kMaxSearchRows);
  std::string join, filter;
  if (!scope.is_all()) {
    join = " JOIN messages m ON m.fts_id = msg_fts.rowid";
    filter = " AND " + scope_filter(scope, "m.account_id");
  }
  Stmt hits =
      db.prepare("SELECT msg_fts.rowid, snippet(msg_fts, -1, char(1), char(2), '\xE2\x80\xA6', 14) FROM msg_fts" +
                 join + " WHERE msg_fts MATCH ?1" + filter + " ORDER BY msg_fts.rowid DESC LIMIT ?2");
  hits.bind(1, match).bind(2, limit);
  std::int64_t n = 0;
  while (hits.step()) {
    ++n;
    Stmt row = db.prepare("SELECT id FROM messages WHERE fts_id = ?1");
    row.bind(1, hits.get_i64(0));
    if (row.step()) a.rows.emplace_back(row.get_i64(0), hits.is_null(1) ? "<null>" : hits.get_text(1));
  }
  a.total = n;
  if (n >= limit) {
    Stmt count = db.prepare("SELECT COUNT(*) FROM msg_fts" + join + " WHERE msg_fts MATCH ?1" + filter);
    count.bind(1, match);
    count.step();
    a.total = count.get_i64(0);
  }
  return a;
}

Answer our_answer(Guarded<Db>& db, const Scope& scope, const std::string& query, std::int64_t limit,
                  SplitCount* counter = nullptr) {
  const SearchResult r = search_messages_in_scope(db, scope, query, limit, counter);
  Answer a;
  for (const MessageRow& row : r.rows) a.rows.emplace_back(row.id, snippet_text(row.snippet));
  a.total = r.total;
  return a;
}

// Words that share prefixes of every length, some in one message only, some in most.
const std::vector<std::string> kWords = {
    "report", "reports",  "reporting", "review", "re",      "r",     "budget", "meeting", "meetings", "invoice",
    "the",    "regards",  "release",   "café",   "cafe",    "naïve", "x",      "x2",      "rare",     "office",
    "thanks", "schedule", "payment",   "repo",   "reviews", "a",     "we",     "notes",   "draft",    "plans"};

// Mail of two accounts made of `words`; a few messages lose their row or their full-text row
// afterwards.
void fill_generated_mail(Db& db, const std::vector<std::string>& words) {
  const std::vector<std::string> gaps = {" ", " ", " ", ", ", ". ", ": ", ".\n", "\n\n", " - ", "\xC2\xA0"};
  const std::vector<std::string> people = {"Marta Rossi <marta@example.org>", "Bob Stone <bob@example.org>",
                                           "Ann Lee <ann@example.net>", "Réka Tóth <reka@example.com>"};
  std::mt19937 rng(36);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  auto text = [&](int max_words) {
    std::string t;
    const int n = static_cast<int>(rng() % static_cast<unsigned>(max_words + 1));
    for (int i = 0; i < n; ++i) t += pick(words) + pick(gaps);
    return t;
  };
  db.exec_batch(
      "INSERT INTO accounts(id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
      "smtp_security) VALUES(1, 'a', 'a@x', 'a', 'h', 993, 'tls', 'h', 465, 'tls'), "
      "(2, 'b', 'b@x', 'b', 'h', 993, 'tls', 'h', 465, 'tls');"
      "INSERT INTO folders(id, account_id, path, name, role) VALUES(1, 1, 'INBOX', 'INBOX', 'inbox'), "
      "(2, 2, 'INBOX', 'INBOX', 'inbox')");
  constexpr int kMessages = 700;
  for (int i = 1; i <= kMessages; ++i) {
    const std::string subject = (i % 97 == 0 ? "Zanzibar " : "") + text(7);
    const std::string sender = pick(people), recipients = pick(people);
    const std::string body = text(i % 50 == 0 ? 900 : 120);
    Stmt fts = db.prepare(
        "INSERT INTO msg_fts(rowid, subject, sender, recipients, body, attachments) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
    fts.bind(1, i).bind(2, subject).bind(3, sender).bind(4, recipients).bind(5, body);
    if (i % 5 == 0) {
      fts.bind(6, pick(words) + ".pdf");
    } else {
      fts.bind_null(6);
    }
    fts.step();
    const std::int64_t account = 1 + i % 2;
    Stmt msg = db.prepare(
        "INSERT INTO messages(id, account_id, folder_id, uid, subject, from_addr, date, fts_id) "
        "VALUES(?1, ?2, ?2, ?1, ?3, ?4, ?1, ?5)");
    msg.bind(1, 1000 + i).bind(2, account).bind(3, subject).bind(4, sender).bind(5, i);
    msg.step();
  }
  // Messages gone since their full-text row was written, and full-text rows deleted in place.
  db.exec_batch(
      "DELETE FROM messages WHERE id % 13 = 0;"
      "DELETE FROM msg_fts WHERE rowid % 17 = 0;"
      "DELETE FROM messages WHERE fts_id % 17 = 0");
}

const char* const kQueries[] = {
    "zanzibar",
    "report",
    "reports",
    "reporting",
    "repo",
    "rep",
    "re",
    "r",
    "x",
    "meeting budget",
    "r budget",
    "caf",
    "naive",
    "\"budget review\"",
    "\"report\"",
    "subject:invoice",
    "subject:\"budget review\"",
    "from:marta invoice",
    "to:bob re",
    "file:rep",
    "body:\"the report\" meetings",
    "nothingatall",
    "...",
    "rev draft plans",
};

TEST(SearchExact, AnswersAsThePlainStatementsDo) {
  TestStore s;
  fill_generated_mail(s.db, kWords);
  Guarded<Db> db(std::move(s.db));
  // The mail fills pages, so the counts and the rows left out are compared too.
  const Answer common = plain_answer(*db.lock(), Scope::all_accounts(), "r", 50);
  ASSERT_EQ(common.rows.size(), 46u);  // four of the 50 newest hits lost their message
  ASSERT_GT(common.total, 600);
  const Scope scopes[] = {Scope::all_accounts(), Scope::only({2}), Scope::only({})};
  for (const char* q : kQueries) {
    for (const std::int64_t limit : {0, 3, 50, 1000}) {
      for (const Scope& scope : scopes) {
        const Answer expected = plain_answer(*db.lock(), scope, q, limit);
        EXPECT_EQ(our_answer(db, scope, q, limit), expected)
            << q << " limit " << limit << " scope " << (scope.is_all() ? "all" : scope_filter(scope, "a"));
      }
    }
  }
}

// Prefixes whose words the index cannot list as an OR (a word beyond ASCII under them, more words
// than an OR may hold) answer as the plain statements do too, like those it can.
TEST(SearchExact, PrefixesWithWordsBeyondAnOr) {
  std::vector<std::string> words = {"report", "reportß", "rя", "r", "re", "q", "q1", "qa", "plan", "the", "we"};
  for (char a = 'a'; a <= 'c'; ++a) {
    for (char b = 'a'; b <= 'z'; ++b) words.push_back(std::string("planx") + a + b);
  }
  TestStore s;
  fill_generated_mail(s.db, words);
  Guarded<Db> db(std::move(s.db));
  ASSERT_GT(plain_answer(*db.lock(), Scope::all_accounts(), "planx", 50).total, 50);
  const char* const queries[] = {"r",      "report", "Report", "reportß",  "planx",        "subject:planx",
                                 "from:r", "q",      "Q q1",   "planxa q", "\"ß\" report", "reportß planx"};
  const Scope scopes[] = {Scope::all_accounts(), Scope::only({2})};
  for (const char* q : queries) {
    for (const std::int64_t limit : {3, 50}) {
      for (const Scope& scope : scopes) {
        const Answer expected = plain_answer(*db.lock(), scope, q, limit);
        EXPECT_EQ(our_answer(db, scope, q, limit), expected)
            << q << " limit " << limit << " scope " << (scope.is_all() ? "all" : scope_filter(scope, "a"));
      }
    }
  }
}

// Searches until the counter's readers have cut the rows (the first count asks for it in the
// background); the cut's lower bounds.
std::vector<std::int64_t> wait_for_cut(Guarded<Db>& db, SplitCount& counter) {
  for (int i = 0; i < 2000 && counter.cut().empty(); ++i) {
    (void)search_messages_in_scope(db, Scope::all_accounts(), "r", 3, &counter);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return counter.cut();
}

void expect_plain_answer(Guarded<Db>& db, SplitCount& counter, const Scope& scope, const char* q, std::int64_t limit) {
  const Answer expected = plain_answer(*db.lock(), scope, q, limit);
  EXPECT_EQ(our_answer(db, scope, q, limit, &counter), expected)
      << q << " limit " << limit << " scope " << (scope.is_all() ? "all" : scope_filter(scope, "a"));
}

void expect_plain_answers(Guarded<Db>& db, SplitCount& counter, const std::vector<const char*>& queries) {
  const Scope scopes[] = {Scope::all_accounts(), Scope::only({2})};
  for (const char* q : queries) {
    // One more than every match: the count starts on the readers before the page falls short.
    const std::int64_t short_page = plain_answer(*db.lock(), Scope::all_accounts(), q, kMaxSearchRows).total + 1;
    for (const std::int64_t limit : {std::int64_t{3}, std::int64_t{50}, short_page}) {
      for (const Scope& scope : scopes) expect_plain_answer(db, counter, scope, q, limit);
    }
  }
}

// Totals counted in parts on reader connections equal the one count: across the cut, in a scope,
// and after the store changed beyond the rows the cut was made from (rows before the first and
// after the last, rows deleted), before any new cut.
class TotalsInParts : public testing::TestWithParam<unsigned> {};

TEST_P(TotalsInParts, AreTheOneCount) {
  const unsigned parts = GetParam();
  TestStore s;
  fill_generated_mail(s.db, kWords);
  const std::filesystem::path path = s.path();
  Guarded<Db> db(std::move(s.db));
  // A phrase's count is cut in halves of the parts, whatever this machine's cores.
  SplitCount counter([&] { return open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key()); }, parts, 0,
                     true);
  // However slow the machine, the changes below are not cut again before the test ends.
  counter.set_cut_again_after(std::chrono::hours(24));
  const std::vector<std::int64_t> cut = wait_for_cut(db, counter);
  ASSERT_EQ(cut.size(), parts - 1);
  // An empty log: the readers read the database file, as the searching connection does.
  db.lock()->exec_batch("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_TRUE(std::is_sorted(cut.begin(), cut.end()));
  EXPECT_GT(cut.front(), 1);
  EXPECT_LT(cut.back(), 700);
  const std::vector<const char*> queries = {
      "r", "report", "meeting budget", "\"budget review\"", "from:marta invoice", "subject:invoice", "zanzibar"};
  expect_plain_answers(db, counter, queries);
  const std::int64_t split = counter.split_counts();
  EXPECT_GT(split, 10);

  {
    auto g = db.lock();
    for (const std::int64_t rowid : {-5, 0, 701, 900, 5000}) {
      sql_execute(*g, "INSERT INTO msg_fts(rowid, subject, sender, recipients, body) VALUES(?1, ?2, ?3, ?3, ?4)",
                  {rowid, "report budget", "Marta Rossi <marta@example.org>", "the report on budget review"});
      sql_execute(*g,
                  "INSERT INTO messages(id, account_id, folder_id, uid, subject, from_addr, date, fts_id) "
                  "VALUES(?1 + 100000, 2, 2, ?1 + 100000, 'report budget', 'marta@example.org', ?1, ?1)",
                  {rowid});
    }
    sql_execute(*g, "DELETE FROM msg_fts WHERE rowid IN (SELECT rowid FROM msg_fts WHERE rowid % 7 = 0 LIMIT 40)");
  }
  expect_plain_answers(db, counter, queries);
  EXPECT_EQ(counter.cut(), cut);  // the stale cut served
  EXPECT_GT(counter.split_counts(), split);
}

// 4, and the most a machine uses.
INSTANTIATE_TEST_SUITE_P(SearchExact, TotalsInParts, testing::Values(4u, SplitCount::kMostParts));

// Readers that cannot open their connection, or whose statements fail, leave their work to the
// searching connection: the answers stay exact.
TEST(SearchExact, WorkReadersCannotDoIsDoneBySearch) {
  TestStore s;
  fill_generated_mail(s.db, kWords);
  const std::filesystem::path path = s.path();
  Guarded<Db> db(std::move(s.db));
  std::atomic<int> opened{0};
  SplitCount cannot_open(
      [&]() -> Db {
        if (opened++ > 0) throw AppError("locked");
        return open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key());
      },
      3, 0);
  // Short enough for the cut's statement and the snapshot's, too short for a count or a snippet.
  SplitCount statements_fail(
      [&] {
        Db reader = open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key());
        sqlite3_limit(reader.raw(), SQLITE_LIMIT_SQL_LENGTH, 60);
        return reader;
      },
      3, 0);
  ASSERT_EQ(wait_for_cut(db, statements_fail).size(), 2u);
  for (SplitCount* counter : {&cannot_open, &statements_fail}) {
    expect_plain_answers(db, *counter, {"r", "report", "subject:invoice", "from:marta invoice", "\"budget review\""});
  }
  EXPECT_GT(statements_fail.split_counts(), 0);
}

// A count the searching connection makes alone leaves nothing behind for the next search's round:
// a page it counts alone (3 rows) and then another query's page whose snippets it shares (100 rows)
// answer their totals exactly. One connection only, so a round's pieces are done in queue order.
TEST(SearchExact, ACountMadeAloneLeavesNoWorkForTheNextRound) {
  TestStore s;
  fill_generated_mail(s.db, kWords);
  const std::filesystem::path path = s.path();
  Guarded<Db> db(std::move(s.db));
  SplitCount counter([&] { return open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key()); }, 1, 0);
  const std::vector<const char*> queries = {"\"report\"", "re", "repo", "\"budget review\""};
  for (const Scope& scope : {Scope::all_accounts(), Scope::only({2})}) {
    for (size_t i = 0; i < queries.size(); ++i) {
      expect_plain_answer(db, counter, scope, queries[i], 3);
      expect_plain_answer(db, counter, scope, queries[(i + 1) % queries.size()], 100);
    }
  }
}

// Readers held while they join a round (their BEGIN does not return) do not hold up the search:
// it does their parts of the count and the snippets itself and answers exactly.
TEST(SearchExact, SearchDoesNotWaitForReadersStillJoining) {
  TestStore s;
  fill_generated_mail(s.db, kWords);
  const std::filesystem::path path = s.path();
  Guarded<Db> db(std::move(s.db));
  struct Gate {
    std::mutex m;
    std::condition_variable changed;
    bool closed = false;
    int held = 0;
  } gate;
  const auto hold_begin = [](unsigned, void* context, void*, void* sql) {
    auto* g = static_cast<Gate*>(context);
    if (std::string_view(static_cast<const char*>(sql)).starts_with("BEGIN")) {
      std::unique_lock guard(g->m);
      ++g->held;
      g->changed.notify_all();
      g->changed.wait(guard, [&] { return !g->closed; });
    }
    return 0;
  };
  SplitCount counter(
      [&] {
        Db reader = open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key());
        sqlite3_trace_v2(reader.raw(), SQLITE_TRACE_STMT, hold_begin, &gate);
        return reader;
      },
      4, 0);
  ASSERT_EQ(wait_for_cut(db, counter).size(), 3u);
  const std::int64_t split = counter.split_counts();
  {
    std::lock_guard guard(gate.m);
    gate.closed = true;
  }
  const auto open_gate = [&] {
    std::lock_guard guard(gate.m);
    gate.closed = false;
    gate.changed.notify_all();
  };
  for (const char* q : {"report", "r", "\"budget review\""}) {
    const Answer expected = plain_answer(*db.lock(), Scope::all_accounts(), q, 50);
    auto answer =
        std::async(std::launch::async, [&] { return our_answer(db, Scope::all_accounts(), q, 50, &counter); });
    // Bounds a hang only; a search that waits for the held readers never answers.
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      open_gate();
      FAIL() << q << ": the search waited for readers still joining";
    }
    EXPECT_EQ(answer.get(), expected) << q;
  }
  EXPECT_GT(counter.split_counts(), split);
  {
    std::unique_lock guard(gate.m);
    EXPECT_TRUE(gate.changed.wait_for(guard, std::chrono::seconds(60), [&] { return gate.held > 0; }));
  }
  open_gate();
  // Once let through, the readers find their round over and join the next.
  expect_plain_answers(db, counter, {"report", "\"budget review\""});
}

// Every reader reads the state of the connection that opened the round, not what was committed
// after it.
TEST(SearchExact, ReadersReadTheSearchingConnectionsSnapshot) {
  TestStore s;
  fill_generated_mail(s.db, kWords);
  const std::filesystem::path path = s.path();
  const auto count_rows = [](Db& on) {
    Stmt st = on.prepare("SELECT COUNT(*) FROM msg_fts WHERE msg_fts MATCH 'report*'");
    st.step();
    return st.get_i64(0);
  };
  constexpr unsigned kParts = 4;
  const auto new_counter = [&] {
    return std::make_unique<SplitCount>(
        [&] { return open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key()); }, kParts);
  };
  auto counter = new_counter();
  s.db.exec_batch("BEGIN");
  const std::int64_t before = count_rows(s.db);
  {
    Db other = open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key());
    sql_execute(other,
                "DELETE FROM msg_fts WHERE rowid IN (SELECT rowid FROM msg_fts WHERE msg_fts MATCH 'report*' "
                "LIMIT 30)");
  }
  // Each piece waits until all are under way, so every connection does one.
  std::mutex m;
  std::condition_variable all_there;
  unsigned arrived = 0;
  std::vector<std::pair<sqlite3*, std::int64_t>> seen;
  counter->begin(s.db);
  for (unsigned i = 0; i < kParts; ++i) {
    counter->add([&](Db& on) {
      std::unique_lock guard(m);
      ++arrived;
      all_there.notify_all();
      all_there.wait_for(guard, std::chrono::seconds(60), [&] { return arrived == kParts; });
      guard.unlock();
      const std::int64_t n = count_rows(on);
      guard.lock();
      seen.emplace_back(on.raw(), n);
    });
  }
  EXPECT_EQ(counter->finish(s.db), 0);
  s.db.exec_batch("COMMIT");
  ASSERT_EQ(seen.size(), kParts);
  std::set<sqlite3*> connections;
  for (const auto& [on, n] : seen) {
    connections.insert(on);
    EXPECT_EQ(n, before);
  }
  EXPECT_EQ(connections.size(), kParts);
  EXPECT_EQ(count_rows(s.db), before - 30);

  // A store opened anew has an empty log, and no snapshot: the searching connection reads the
  // database file; a commit after it starts is not seen by any piece either.
  counter.reset();
  s.db.close();
  s.db = open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key());
  counter = new_counter();
  s.db.exec_batch("BEGIN");
  const std::int64_t at_start = count_rows(s.db);
  sqlite3_snapshot* none = nullptr;
  ASSERT_NE(sqlite3_snapshot_get(s.db.raw(), "main", &none), SQLITE_OK);
  {
    Db other = open_database_with_store_key(path, kWorkerCacheKib, fixed_store_key());
    sql_execute(other,
                "DELETE FROM msg_fts WHERE rowid IN (SELECT rowid FROM msg_fts WHERE msg_fts MATCH 'report*' "
                "LIMIT 30)");
  }
  seen.clear();
  counter->begin(s.db);
  for (unsigned i = 0; i < kParts; ++i) {
    counter->add([&](Db& on) {
      const std::int64_t n = count_rows(on);
      std::lock_guard guard(m);
      seen.emplace_back(on.raw(), n);
    });
  }
  counter->finish(s.db);
  s.db.exec_batch("COMMIT");
  ASSERT_EQ(seen.size(), kParts);
  for (const auto& [on, n] : seen) EXPECT_EQ(n, at_start);
}

}  // namespace
}  // namespace qs::test
