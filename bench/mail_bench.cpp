// The mail operations on the generated store of bench_store.hpp (shared with store_bench), topped
// up with 150 folders of unique senders (200 folders, 20,000+ distinct senders, about 170,000
// messages; the full-text index merged as the idle indexer merges it): p50 and p95 over --runs
// runs (after one warm-up run) of
//   - list pages of the 100,000-message inbox, first page and offset 99,800, every sort key and
//     direction (each with the view's counts, as the operation answers them); the inbox role view
//     over 3 accounts; the starred view;
//   - view_position at the end of the 100,000 view by id, and by a prefix that matches nothing
//     (the whole view is read: the worst case);
//   - get_folders (200 folders) and suggest_contacts;
//   - writing a 25,000-row page as the command's JSON answer (MB/s);
// then the search tables of two stores, this one and a store of 100,000 generated messages in
// which 20 hold a rare word and 1 % another (under --dir/search-100k): every query class at the
// limits of 50 and 400 rows, with notmuch's search of the same messages (exported once into a
// Maildir under the store's folder and indexed by `notmuch new`) run by turns in this process
// through libnotmuch, and the load average beside each figure. Without libnotmuch at build time,
// or with --no-notmuch, our column alone. Run from a Release build:
// Search totals are counted in --count-parts parts at once (1: on the searching connection alone).
//   mail_bench [--dir PATH] [--runs N] [--no-notmuch] [--search-only] [--store 170k|100k] [--count-parts N]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_store.hpp"
#include "commands/mail_answers.hpp"
#include "mail/accounts.hpp"
#include "mail/contacts.hpp"
#include "mail/lists.hpp"
#include "mail/search.hpp"
#include "store/indexer.hpp"
#include "store/message_files.hpp"
#include "store/split_count.hpp"
#include "util/guarded.hpp"

#ifdef QS_HAVE_NOTMUCH
#include <notmuch.h>
#endif

namespace {

using namespace qs::bench;
using qs::Db;
using qs::Scope;
using qs::Stmt;
using qs::View;

constexpr int kSenderFolders = 150;
constexpr int kSendersPerFolder = 134;  // 20,100 unique senders
const Scope kAll = Scope::all_accounts();

struct Figures {
  double p50 = 0, p95 = 0;
};

Figures time_runs(int runs, const std::function<void()>& run) {
  run();  // warm-up: statement cache and page cache
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    run();
    ms.push_back(seconds_since(t0) * 1000);
  }
  std::sort(ms.begin(), ms.end());
  const size_t p95 = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(ms.size()))) - 1;
  return {ms[ms.size() / 2], ms[p95]};
}

void report(const std::string& name, Figures f, const char* target) {
  std::printf("%-52s p50 %9.3f ms  p95 %9.3f ms  (target %s)\n", name.c_str(), f.p50, f.p95, target);
  std::fflush(stdout);
}

// A line of a generated message's header, replaced (the generator writes each once).
void replace_header(std::string& raw, std::string_view name, const std::string& value) {
  const std::string key = std::string(name) + ": ";
  size_t at = raw.starts_with(key) ? 0 : raw.find("\r\n" + key);
  if (at == std::string::npos) return;
  if (at != 0) at += 2;
  const size_t end = raw.find("\r\n", at);
  raw.replace(at, end - at, key + value);
}

void ensure_sender_folders(Db& db, const fs::path& dir) {
  MessageGen gen(4242);
  for (int i = 0; i < kSenderFolders; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "Senders/%03d", i);
    const std::int64_t account = 1 + i % 3;
    const std::int64_t folder = folder_id(db, account, path, "");
    const std::int64_t have = scalar(db, "SELECT count(*) FROM messages WHERE folder_id = " + std::to_string(folder));
    if (have >= kSendersPerFolder) continue;
    if (i == 0) std::cerr << "generating " << kSenderFolders * kSendersPerFolder << " messages of unique senders...\n";
    fill(db, dir, account, folder, static_cast<int>(kSendersPerFolder - have), gen,
         [i, have](MessageGen::Generated& g, int number) {
           const int n = i * kSendersPerFolder + static_cast<int>(have) + number;
           replace_header(g.raw, "From",
                          "Sender " + std::to_string(n) + " <s" + std::to_string(n) + "@people.example>");
           // A word that only three messages hold: the rare search.
           if (n < 3) replace_header(g.raw, "Subject", "Zanzibar itinerary");
         });
  }
}

View folder_view(std::int64_t folder, std::optional<std::string> sort, bool desc) {
  View v;
  v.kind = "folder";
  v.folder_id = folder;
  v.sort = std::move(sort);
  v.desc = desc;
  return v;
}

void bench_lists(qs::Guarded<Db>& gdb, std::int64_t inbox, int runs) {
  const std::pair<const char*, std::optional<std::string>> sorts[] = {
      {"date", std::nullopt}, {"from", "from"}, {"to", "to"}, {"subject", "subject"}, {"size", "size"}};
  for (const auto& [name, key] : sorts) {
    for (bool desc : {true, false}) {
      for (std::int64_t offset : {0, 99800}) {
        const View v = folder_view(inbox, key, desc);
        const Figures f = time_runs(runs, [&] {
          qs::ListPage p = qs::list_messages_in_scope(gdb, kAll, v, offset, 200);
          if (p.rows.size() != 200) throw std::runtime_error("short page");
        });
        report(std::string("list_messages inbox100k ") + name + (desc ? " desc" : " asc") + " offset " +
                   std::to_string(offset),
               f, offset == 0 && !key ? "< 20 ms" : "< 100 ms");
      }
    }
  }
  View inboxes;
  inboxes.kind = "inbox";
  inboxes.role = "inbox";
  inboxes.desc = true;
  report("list_messages role inbox, 3 accounts",
         time_runs(runs, [&] { qs::list_messages_in_scope(gdb, kAll, inboxes, 0, 200); }), "< 20 ms");
  report("list_messages role inbox, 3 accounts, offset 99800",
         time_runs(runs, [&] { qs::list_messages_in_scope(gdb, kAll, inboxes, 99800, 200); }), "< 100 ms");
  View starred;
  starred.kind = "starred";
  starred.desc = true;
  report("list_messages starred", time_runs(runs, [&] { qs::list_messages_in_scope(gdb, kAll, starred, 0, 200); }),
         "< 20 ms");

  const View by_date = folder_view(inbox, std::nullopt, true);
  std::int64_t last_id = 0;
  {
    auto db = gdb.lock();
    last_id = scalar(*db, "SELECT id FROM messages WHERE folder_id = " + std::to_string(inbox) +
                              " ORDER BY date ASC, id ASC LIMIT 1");
  }
  report("view_position end of 100k view, by id",
         time_runs(runs,
                   [&] {
                     auto p = qs::view_position_in_scope(gdb, kAll, by_date, last_id, std::nullopt, std::nullopt);
                     if (!p || p->first < 99000) throw std::runtime_error("not at the end");
                   }),
         "< 100 ms");
  report("view_position 100k view, prefix matching nothing",
         time_runs(runs,
                   [&] {
                     qs::view_position_in_scope(gdb, kAll, by_date, std::nullopt, std::string("from"),
                                                std::string("zzzq"));
                   }),
         "< 100 ms");
}

// One query class of the search tables: our query and the same in notmuch's syntax (our plain
// words are prefix terms).
struct SearchCase {
  std::string label;
  std::string ours;
  std::string notmuch;
};

// Each class of the goal: a rare word, an uncommon word (1 % of the messages where the store has
// one), a common word, two
// common words, 1-, 2- and 4-character prefixes, a phrase, a sender with a word, a subject word.
std::vector<SearchCase> search_cases(const std::string& rare, const SearchCase& uncommon) {
  return {
      {"rare word", rare, rare + "*"},
      uncommon,
      {"common word", "report", "report*"},
      {"two common words", "meeting budget", "meeting* budget*"},
      {"prefix re", "re", "re*"},
      {"prefix r", "r", "r*"},
      {"prefix repo", "repo", "repo*"},
      {"phrase", "\"budget review\"", "\"budget review\""},
      {"from: and word", "from:marta invoice", "from:marta* invoice*"},
      {"subject: word", "subject:invoice", "subject:invoice*"},
  };
}

double load_now() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

struct Timings {
  std::vector<double> ms;
  Figures figures() {
    std::sort(ms.begin(), ms.end());
    const size_t p95 = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(ms.size()))) - 1;
    return {ms[ms.size() / 2], ms[p95]};
  }
};

#ifdef QS_HAVE_NOTMUCH
// notmuch's side of one search, through its C API on a database opened once: the `limit` newest
// messages with the fields our answer carries (id, sender, recipients, subject, date, file, tags),
// then the number of matches.
struct NotmuchAnswer {
  size_t rows = 0;
  unsigned total = 0;
};

NotmuchAnswer notmuch_search(notmuch_database_t* nm, const std::string& query, int limit) {
  NotmuchAnswer a;
  notmuch_query_t* q = notmuch_query_create(nm, query.c_str());
  if (!q) throw std::runtime_error("notmuch: no query");
  notmuch_query_set_sort(q, NOTMUCH_SORT_NEWEST_FIRST);
  notmuch_query_set_omit_excluded(q, NOTMUCH_EXCLUDE_FALSE);
  notmuch_messages_t* messages = nullptr;
  if (notmuch_query_search_messages(q, &messages) != NOTMUCH_STATUS_SUCCESS) {
    notmuch_query_destroy(q);
    throw std::runtime_error("notmuch: search failed for " + query);
  }
  size_t bytes = 0;
  for (; notmuch_messages_valid(messages) && a.rows < static_cast<size_t>(limit);
       notmuch_messages_move_to_next(messages)) {
    notmuch_message_t* m = notmuch_messages_get(messages);
    for (const char* h : {"from", "to", "subject"}) {
      const char* v = notmuch_message_get_header(m, h);
      bytes += v ? std::strlen(v) : 0;
    }
    bytes += std::strlen(notmuch_message_get_message_id(m)) + std::strlen(notmuch_message_get_filename(m));
    bytes += static_cast<size_t>(notmuch_message_get_date(m) & 1);
    for (notmuch_tags_t* tags = notmuch_message_get_tags(m); notmuch_tags_valid(tags);
         notmuch_tags_move_to_next(tags)) {
      bytes += std::strlen(notmuch_tags_get(tags));
    }
    notmuch_message_destroy(m);
    ++a.rows;
  }
  notmuch_messages_destroy(messages);
  if (notmuch_query_count_messages(q, &a.total) != NOTMUCH_STATUS_SUCCESS) a.total = 0;
  notmuch_query_destroy(q);
  if (bytes == 0 && a.rows > 0) throw std::runtime_error("notmuch: empty fields");
  return a;
}
#else
struct notmuch_database_t;
#endif

// One table of a store's searches at one limit: ours and notmuch's (when open) run by turns in
// this process, ours first on even runs and notmuch first on odd ones, after one warm-up of each;
// the load is the mean 1-minute load average over the query's runs.
void search_table(const std::string& store, qs::Guarded<Db>& gdb, qs::SplitCount* counter, notmuch_database_t* nm,
                  const std::vector<SearchCase>& cases, int runs, int limit) {
  const double p50_goal = limit <= 50 ? 10 : 25;
  std::printf("\n%s: search, limit %d (ms; ratio = ours / notmuch; goal p50 <= %.0f", store.c_str(), limit, p50_goal);
  if (limit <= 50) std::printf(", p95 <= 25, ratio <= 0.5");
  std::printf(")\n  %-18s %5s %7s | %8s %8s | %8s %8s %7s | %5s %5s | %5s | %s\n", "class", "rows", "total", "p50",
              "p95", "nm p50", "nm p95", "nm tot", "r50", "r95", "load", "goal");
  for (const SearchCase& c : cases) {
    Timings ours, theirs;
    double load_sum = 0;
    size_t rows = 0;
    std::int64_t total = 0;
    unsigned nm_total = 0;
    auto run_ours = [&](bool timed) {
      const auto t0 = Clock::now();
      qs::SearchResult r = qs::search_messages_in_scope(gdb, kAll, c.ours, limit, counter);
      if (timed) ours.ms.push_back(seconds_since(t0) * 1000);
      rows = r.rows.size();
      total = r.total;
    };
    auto run_theirs = [&](bool timed) {
#ifdef QS_HAVE_NOTMUCH
      if (!nm) return;
      const auto t0 = Clock::now();
      const NotmuchAnswer a = notmuch_search(nm, c.notmuch, limit);
      if (timed) theirs.ms.push_back(seconds_since(t0) * 1000);
      nm_total = a.total;
#else
      (void)timed;
      (void)nm;
#endif
    };
    run_ours(false);  // warm-up: statement cache and page cache
    run_theirs(false);
    for (int i = 0; i < runs; ++i) {
      if (i % 2 == 0) {
        run_ours(true);
        run_theirs(true);
      } else {
        run_theirs(true);
        run_ours(true);
      }
      load_sum += load_now();
    }
    const Figures f = ours.figures();
    const bool met_p50 = f.p50 <= p50_goal;
    const bool met_p95 = limit > 50 || f.p95 <= 25;
    std::printf("  %-18s %5zu %7lld | %8.3f %8.3f |", c.label.c_str(), rows, static_cast<long long>(total), f.p50,
                f.p95);
    bool met_ratio = true;
    if (!theirs.ms.empty()) {
      const Figures n = theirs.figures();
      met_ratio = limit > 50 || f.p50 <= 0.5 * n.p50;
      std::printf(" %8.3f %8.3f %7u | %5.2f %5.2f |", n.p50, n.p95, nm_total, f.p50 / n.p50, f.p95 / n.p95);
    } else {
      std::printf(" %8s %8s %7s | %5s %5s |", "-", "-", "-", "-", "-");
    }
    std::printf(" %5.1f | %s\n", load_sum / runs, met_p50 && met_p95 && met_ratio ? "met" : "missed");
    std::fflush(stdout);
  }
}

void bench_other(qs::Guarded<Db>& gdb, std::int64_t inbox, int runs) {
  size_t folders = 0;
  report("get_folders", time_runs(runs, [&] { folders = qs::get_folders_in_scope(gdb, kAll).size(); }), "< 20 ms");
  std::printf("    (%zu folders)\n", folders);
  {
    auto db = gdb.lock();
    std::printf("    (%lld distinct senders)\n",
                static_cast<long long>(scalar(*db, "SELECT COUNT(DISTINCT from_addr COLLATE NOCASE) FROM messages")));
  }
  for (const char* q : {"an", "s1234", "people.example", "zz"}) {
    report(std::string("suggest_contacts \"") + q + "\"",
           time_runs(runs, [&] { qs::suggest_contacts_in_scope(gdb, kAll, q); }), "< 20 ms");
  }

  const qs::ListPage page = qs::list_messages_in_scope(gdb, kAll, folder_view(inbox, std::nullopt, true), 0, 25000);
  size_t bytes = 0;
  const Figures f = time_runs(runs, [&] { bytes = qs::commands::list_page_answer(page).size(); });
  report("write 25,000-row page as JSON", f, "< 50 ms");
  std::printf("    (%zu rows, %.1f MB: %.0f MB/s at p50)\n", page.rows.size(), static_cast<double>(bytes) / 1e6,
              static_cast<double>(bytes) / 1e6 / (f.p50 / 1000));
}

#ifdef QS_HAVE_NOTMUCH
// The Maildir and notmuch database of the same messages, made once.
bool ensure_notmuch(Db& db, const fs::path& dir, const fs::path& root) {
  const fs::path mail = root / "mail";
  const fs::path config = root / "config";
  if (!fs::exists(root / "indexed")) {
    fs::remove_all(root);
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(mail / sub);
    std::cerr << "exporting the messages into a Maildir for notmuch...\n";
    Stmt st = db.prepare("SELECT id, account_id FROM messages ORDER BY id");
    while (st.step()) {
      const std::int64_t id = st.get_i64(0);
      const qs::Bytes raw = qs::read_message_body(dir, st.get_i64(1), id);
      std::ofstream(mail / "cur" / (std::to_string(id) + ":2,S"), std::ios::binary)
          .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
    }
    std::ofstream(config) << "[database]\npath=" << mail.string()
                          << "\n[new]\ntags=\nignore=\n[search]\nexclude_tags=\n"
                          << "[maildir]\nsynchronize_flags=false\n";
    std::cerr << "notmuch new...\n";
    const auto t0 = Clock::now();
    if (std::system(("NOTMUCH_CONFIG='" + config.string() + "' notmuch new --quiet").c_str()) != 0) return false;
    std::printf("notmuch new: indexed the Maildir in %.1f s\n", seconds_since(t0));
    std::ofstream(root / "indexed") << "1\n";
  }
  return true;
}

notmuch_database_t* open_notmuch(const fs::path& root) {
  notmuch_database_t* nm = nullptr;
  char* error = nullptr;
  const notmuch_status_t st = notmuch_database_open_with_config(
      (root / "mail").c_str(), NOTMUCH_DATABASE_MODE_READ_ONLY, (root / "config").c_str(), nullptr, &nm, &error);
  if (error) {
    std::cerr << error;
    std::free(error);
  }
  return st == NOTMUCH_STATUS_SUCCESS ? nm : nullptr;
}
#endif

// The second store: 100,000 generated messages of which 20 hold a rare word and 1 % another.
void ensure_search_store(Db& db, const fs::path& dir) {
  constexpr int kMessages = 100000;
  const std::int64_t folder = folder_id(db, 1, "INBOX", "inbox");
  const std::int64_t have = scalar(db, "SELECT count(*) FROM messages");
  if (have >= kMessages) return;
  std::cerr << "generating " << kMessages - have << " messages of the search store...\n";
  MessageGen gen(777 + static_cast<std::uint64_t>(have));
  fill(db, dir, 1, folder, static_cast<int>(kMessages - have), gen, [have](MessageGen::Generated& g, int number) {
    const std::int64_t n = have + number;
    if (n % 5000 == 7) replace_header(g.raw, "Subject", "Zanzibar itinerary");
    if (n % 100 == 3) replace_header(g.raw, "Subject", "Quokka sighting report");
  });
}

// The search tables of one store (named `store`, in `dir`), with notmuch's column unless
// `use_notmuch` is false; `rare` is the store's rare word and `uncommon` its uncommon class.
void bench_store_searches(const std::string& store, const fs::path& dir, qs::Guarded<Db>& gdb, bool use_notmuch,
                          int runs, unsigned count_parts, const std::string& rare, const SearchCase& uncommon) {
  notmuch_database_t* nm = nullptr;
  if (use_notmuch) {
#ifdef QS_HAVE_NOTMUCH
    const fs::path root = dir / "notmuch";
    if (ensure_notmuch(*gdb.lock(), dir, root)) nm = open_notmuch(root);
    if (!nm) std::cerr << "mail_bench: notmuch failed; is it installed (apt install notmuch)?\n";
#else
    (void)dir;
    std::cerr << "mail_bench: built without libnotmuch (apt install libnotmuch-dev): no notmuch column\n";
#endif
  }
  // As the program keeps them: readers opened once, the rows cut once (in the background, after
  // the first search that counts) before the runs.
  qs::SplitCount counter([&] { return qs::open_database(dir / "quillstork.db", qs::SplitCount::kReaderCacheKib); },
                         count_parts);
  if (count_parts > 1) {
    for (int tries = 0; counter.cut().empty() && tries < 1200; ++tries) {
      qs::search_messages_in_scope(gdb, kAll, "report", 1, &counter);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::printf("\ntotals counted in %u part(s)\n", count_parts);
  const auto cases = search_cases(rare, uncommon);
  search_table(store, gdb, &counter, nm, cases, runs, 50);
  search_table(store, gdb, &counter, nm, cases, runs, 400);
#ifdef QS_HAVE_NOTMUCH
  if (nm) notmuch_database_destroy(nm);
#endif
}

// As the program's idle indexer does before any search meets a store synced in many batches.
void merge_full_text(Db& db) {
  const auto merging = Clock::now();
  int steps = 0;
  while (qs::merge_full_text_step(db)) ++steps;
  if (steps > 0) std::printf("full-text index merged: %d steps, %.1f s\n", steps, seconds_since(merging));
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "bench-store";
  int runs = 30;
  bool notmuch = true;
  bool search_only = false;
  std::string stores = "both";
  unsigned count_parts = qs::SplitCount::parts_for_this_machine();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--no-notmuch") == 0) {
      notmuch = false;
    } else if (std::strcmp(argv[i], "--search-only") == 0) {
      search_only = true;
    } else if (std::strcmp(argv[i], "--store") == 0 && i + 1 < argc) {
      stores = argv[++i];
    } else if (std::strcmp(argv[i], "--count-parts") == 0 && i + 1 < argc) {
      count_parts = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else {
      std::cerr << "usage: mail_bench [--dir PATH] [--runs N] [--no-notmuch] [--search-only] [--store 170k|100k] "
                   "[--count-parts N]\n";
      return 2;
    }
  }
  dir = fs::absolute(dir);
  try {
    if (stores != "100k") {
      Db db = open_store(dir, qs::kSharedCacheKib);
      ensure_store(db, dir);
      ensure_sender_folders(db, dir);
      merge_full_text(db);
      const std::int64_t inbox = folder_id(db, 1, "INBOX", "inbox");
      qs::Guarded<Db> gdb(std::move(db));
      if (!search_only) {
        bench_lists(gdb, inbox, runs);
        bench_other(gdb, inbox, runs);
      }
      bench_store_searches("mail_bench store (170,000 messages)", dir, gdb, notmuch, runs, count_parts, "zanzibar",
                           {"topic word (6 %)", "falcon", "falcon*"});
    }
    if (stores != "170k") {
      const fs::path search_dir = dir / "search-100k";
      Db db = open_store(search_dir, qs::kSharedCacheKib);
      ensure_search_store(db, search_dir);
      merge_full_text(db);
      qs::Guarded<Db> gdb(std::move(db));
      bench_store_searches("search store (100,000 messages)", search_dir, gdb, notmuch, runs, count_parts, "zanzibar",
                           {"1 % word", "quokka", "quokka*"});
    }
  } catch (const std::exception& e) {
    std::cerr << "mail_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
