// The mail operations on the generated store of bench_store.hpp (shared with store_bench), topped
// up with 150 folders of unique senders (200 folders, 20,000+ distinct senders, about 170,000
// messages; the full-text index merged as the idle indexer merges it): p50 and p95 over --runs
// runs (after one warm-up run) of
//   - list pages of the 100,000-message inbox, first page and offset 99,800, every sort key and
//     direction (each with the view's counts, as the operation answers them); the inbox role view
//     over 3 accounts; the starred view;
//   - view_position at the end of the 100,000 view by id, and by a prefix that matches nothing
//     (the whole view is read: the worst case);
//   - search with a rare word, a common word, 1-, 2- and 4-character prefixes, a phrase and a field
//     filter, at the page's limit of 400 rows and at 50;
//   - get_folders (200 folders) and suggest_contacts;
//   - writing a 25,000-row page as the command's JSON answer (MB/s).
// Then, unless --no-notmuch, the same searches with notmuch (a benchmark-only tool: apt install
// notmuch python3-notmuch2) over the same messages, exported once into a Maildir under --dir and
// indexed by `notmuch new`, in one process with its database open (bench/notmuch_search.py), and
// our time over notmuch's. Run from a Release build:
//   mail_bench [--dir PATH] [--runs N] [--no-notmuch]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_store.hpp"
#include "commands/mail_answers.hpp"
#include "mail/accounts.hpp"
#include "mail/contacts.hpp"
#include "mail/lists.hpp"
#include "mail/search.hpp"
#include "store/indexer.hpp"
#include "store/message_files.hpp"
#include "util/guarded.hpp"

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

const std::vector<std::pair<std::string, std::string>> kSearches = {
    // (our query, the same in notmuch's syntax: our plain words are prefix terms)
    {"zanzibar", "zanzibar*"},
    {"report", "report*"},
    {"r", "r*"},
    {"re", "re*"},
    {"repo", "repo*"},
    {"\"budget review\"", "\"budget review\""},
    {"subject:invoice", "subject:invoice*"},
};

std::map<std::string, Figures> bench_search(qs::Guarded<Db>& gdb, int runs, int limit) {
  std::map<std::string, Figures> out;
  for (const auto& [q, nm] : kSearches) {
    std::int64_t total = 0;
    size_t rows = 0;
    const Figures f = time_runs(runs, [&] {
      qs::SearchResult r = qs::search_messages_in_scope(gdb, kAll, q, limit);
      total = r.total;
      rows = r.rows.size();
    });
    report("search limit " + std::to_string(limit) + " " + q + " (" + std::to_string(rows) + " rows of " +
               std::to_string(total) + ")",
           f, "p50 < 20 ms, p95 < 60 ms");
    out[q] = f;
  }
  return out;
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

void compare_notmuch(const fs::path& root, const fs::path& script, int runs, int limit,
                     const std::map<std::string, Figures>& ours) {
  std::string cmd = "/usr/bin/python3 '" + script.string() + "' '" + (root / "config").string() + "' " +
                    std::to_string(runs) + " " + std::to_string(limit);
  for (const auto& [q, nm] : kSearches) {
    std::string quoted;
    for (char c : nm) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    cmd += " '" + quoted + "'";
  }
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return;
  char line[4096];
  size_t i = 0;
  std::printf("\nsearch, limit %d: ours vs notmuch (p50; ratio = our time / notmuch's, below 1 is faster)\n", limit);
  while (std::fgets(line, sizeof line, pipe) && i < kSearches.size()) {
    double p50 = 0, p95 = 0;
    long long count = 0;
    if (std::sscanf(line, "%lf %lf %lld", &p50, &p95, &count) != 3) continue;
    const Figures f = ours.at(kSearches[i].first);
    std::printf(
        "  %-20s ours p50 %8.3f p95 %8.3f ms | notmuch p50 %8.3f p95 %8.3f ms (%lld) | ratio p50 %.2f p95 %.2f\n",
        kSearches[i].first.c_str(), f.p50, f.p95, p50, p95, count, f.p50 / p50, f.p95 / p95);
    ++i;
  }
  pclose(pipe);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "bench-store";
  int runs = 30;
  bool notmuch = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--no-notmuch") == 0) {
      notmuch = false;
    } else {
      std::cerr << "usage: mail_bench [--dir PATH] [--runs N] [--no-notmuch]\n";
      return 2;
    }
  }
  dir = fs::absolute(dir);
  try {
    Db db = open_store(dir, qs::kSharedCacheKib);
    ensure_store(db, dir);
    ensure_sender_folders(db, dir);
    // As the program's idle indexer does before any search meets a store synced in many batches.
    const auto merging = Clock::now();
    int steps = 0;
    while (qs::merge_full_text_step(db)) ++steps;
    if (steps > 0) std::printf("full-text index merged: %d steps, %.1f s\n", steps, seconds_since(merging));
    const std::int64_t inbox = folder_id(db, 1, "INBOX", "inbox");
    qs::Guarded<Db> gdb(std::move(db));
    bench_lists(gdb, inbox, runs);
    const auto ours400 = bench_search(gdb, runs, 400);
    const auto ours50 = bench_search(gdb, runs, 50);
    bench_other(gdb, inbox, runs);
    // notmuch's Maildir and index are made after our own figures, so they do not disturb them.
    const fs::path nm_root = dir / "notmuch";
    if (notmuch && !ensure_notmuch(*gdb.lock(), dir, nm_root)) {
      std::cerr << "mail_bench: notmuch failed; is it installed (apt install notmuch python3-notmuch2)?\n";
      notmuch = false;
    }
    if (notmuch) {
      const fs::path script = fs::path(QS_BENCH_DIR) / "notmuch_search.py";
      compare_notmuch(nm_root, script, runs, 400, ours400);
      compare_notmuch(nm_root, script, runs, 50, ours50);
    }
  } catch (const std::exception& e) {
    std::cerr << "mail_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
