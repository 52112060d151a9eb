// The message store on a realistic generated store (about 150,000 messages over 3 accounts and 50
// folders; account 1's inbox holds 100,000, account 2's "Old project" 20,000):
//   - store_message throughput in transactions of 200 (messages/s, MB/s), on a scratch store;
//   - one list page of the 100,000-message folder, first page and offset 99,800, every sort key and
//     direction; the view counts; the all-inboxes role view; the starred view; the counting folder list;
//   - deleting the 20,000-message folder (its rows, search rows and files; committed).
// The generated store is kept in --dir (default ./bench-store) and topped up on the next run, so
// only the first run pays for generating it. Run from a Release build:
//   store_bench [--dir PATH] [--no-throughput] [--no-delete] [--plans] [google benchmark flags]
// --plans prints the query plans of the measured statements instead of timing them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "bench_store.hpp"
#include "store/delete.hpp"
#include "store/folders.hpp"
#include "store/queries.hpp"

namespace {

using qs::Db;
using qs::Stmt;
using namespace qs::bench;

void print_plan(Db& db, const std::string& sql) {
  Stmt st = db.prepare("EXPLAIN QUERY PLAN " + sql);
  for (int i = 1; i <= st.param_count(); ++i) st.bind(i, std::int64_t{1});
  std::cout << sql << "\n";
  while (st.step()) std::cout << "    " << st.get_text(3) << "\n";
}

void print_plans(Db& db) {
  const std::int64_t inbox = folder_id(db, 1, "INBOX", "inbox");
  for (const char* sort : {"date", "from", "size"}) {
    for (bool desc : {true, false}) {
      qs::View v;
      v.kind = "folder";
      v.folder_id = inbox;
      v.sort = sort;
      v.desc = desc;
      print_plan(db, qs::list_page_sql(*qs::view_where(db, qs::Scope::all_accounts(), v), qs::view_order(v)));
    }
  }
  qs::View v;
  v.kind = "folder";
  v.folder_id = inbox;
  print_plan(db, qs::view_count_sql(*qs::view_where(db, qs::Scope::all_accounts(), v)));
  v.kind = "inbox";
  v.role = "inbox";
  v.desc = true;
  print_plan(db, qs::list_page_sql(*qs::view_where(db, qs::Scope::all_accounts(), v), qs::view_order(v)));
  print_plan(db, qs::view_count_sql(*qs::view_where(db, qs::Scope::all_accounts(), v)));
  v.kind = "starred";
  print_plan(db, qs::list_page_sql(*qs::view_where(db, qs::Scope::all_accounts(), v), qs::view_order(v)));
  print_plan(db, std::string(qs::kFolderSelectCounting) + std::string(qs::kFolderListTail));
  print_plan(db, "DELETE FROM msg_fts WHERE rowid IN (1,2,3)");
  print_plan(db, "DELETE FROM msg_fts WHERE rowid = ?1");
  print_plan(db, "DELETE FROM messages WHERE id IN (1,2,3)");
}

void report_throughput(const fs::path& root) {
  const fs::path dir = root / "throughput";
  fs::remove_all(dir);
  Db db = open_store(dir, qs::kWorkerCacheKib);
  qs::bench::MessageGen gen(99);
  const std::int64_t folder = folder_id(db, 1, "INBOX", "inbox");
  const StoreStats s = fill(db, dir, 1, folder, 6000, gen);
  std::cout << "store_message: " << s.messages << " messages, " << s.bytes / (1 << 20) << " MiB in " << s.seconds
            << " s: " << static_cast<long>(s.messages / s.seconds) << " messages/s, "
            << (static_cast<double>(s.bytes) / (1 << 20)) / s.seconds << " MiB/s (transactions of " << kBatch << ")\n";
  db.close();
  fs::remove_all(dir);
}

void report_delete(Db& db, const fs::path& dir) {
  const std::int64_t folder = folder_id(db, 2, "Old project", "");
  const std::int64_t n = scalar(db, "SELECT count(*) FROM messages WHERE folder_id = " + std::to_string(folder));
  const auto t0 = Clock::now();
  double rows_ms = 0, commit_ms = 0;
  {
    qs::Txn txn(db);
    // Runs first among the after-commit hooks, before the file removals.
    txn.after_commit([&] { commit_ms = seconds_since(t0) * 1000; });
    qs::delete_folder_rows(txn, dir, folder);
    rows_ms = seconds_since(t0) * 1000;
    txn.commit();
  }
  const double total_ms = seconds_since(t0) * 1000;
  std::cout << "delete_folder_rows: " << n << " messages in " << total_ms << " ms: rows and search rows " << rows_ms
            << " ms, commit " << commit_ms - rows_ms << " ms, removing files " << total_ms - commit_ms << " ms\n";
}

// One benchmark per query shape; each iteration prepares and runs the statement as the operation does.
void register_queries(Db& db) {
  const std::int64_t inbox = folder_id(db, 1, "INBOX", "inbox");
  struct Sort {
    const char* name;
    std::optional<std::string> key;
  };
  const Sort sorts[] = {
      {"date", std::nullopt}, {"from", "from"}, {"to", "to"}, {"subject", "subject"}, {"size", "size"}};
  for (const Sort& s : sorts) {
    for (bool desc : {true, false}) {
      for (std::int64_t offset : {0, 99800}) {
        qs::View v;
        v.kind = "folder";
        v.folder_id = inbox;
        v.sort = s.key;
        v.desc = desc;
        const std::string name = std::string("list_page/folder100k/") + s.name + (desc ? "/desc" : "/asc") + "/offset" +
                                 std::to_string(offset);
        benchmark::RegisterBenchmark(name.c_str(), [&db, v, offset](benchmark::State& state) {
          for (auto _ : state) {
            const std::string where = *qs::view_where(db, qs::Scope::all_accounts(), v);
            Stmt& st = db.cached(qs::list_page_sql(where, qs::view_order(v)));
            st.bind(1, std::int64_t{200}).bind(2, offset);
            auto rows = qs::read_message_rows(st);
            st.reset();
            if (rows.size() != 200) state.SkipWithError("short page");
            benchmark::DoNotOptimize(rows.data());
          }
        })->Unit(benchmark::kMillisecond);
      }
    }
  }
  auto count_view = [&db](const char* name, qs::View v) {
    benchmark::RegisterBenchmark(name, [&db, v](benchmark::State& state) {
      for (auto _ : state) {
        const std::string where = *qs::view_where(db, qs::Scope::all_accounts(), v);
        Stmt& st = db.cached(qs::view_count_sql(where));
        st.step();
        benchmark::DoNotOptimize(st.get_i64(0) + st.get_i64(1));
        st.reset();
      }
    })->Unit(benchmark::kMillisecond);
  };
  auto page_view = [&db](const char* name, qs::View v) {
    benchmark::RegisterBenchmark(name, [&db, v](benchmark::State& state) {
      for (auto _ : state) {
        const std::string where = *qs::view_where(db, qs::Scope::all_accounts(), v);
        Stmt& st = db.cached(qs::list_page_sql(where, qs::view_order(v)));
        st.bind(1, std::int64_t{200}).bind(2, std::int64_t{0});
        auto rows = qs::read_message_rows(st);
        st.reset();
        benchmark::DoNotOptimize(rows.data());
      }
    })->Unit(benchmark::kMillisecond);
  };
  qs::View folder_view;
  folder_view.kind = "folder";
  folder_view.folder_id = inbox;
  count_view("view_count/folder100k", folder_view);
  qs::View inboxes;
  inboxes.kind = "inbox";
  inboxes.role = "inbox";
  inboxes.desc = true;
  page_view("list_page/all_inboxes/date/desc", inboxes);
  count_view("view_count/all_inboxes", inboxes);
  qs::View starred;
  starred.kind = "starred";
  starred.desc = true;
  page_view("list_page/starred/date/desc", starred);
  count_view("view_count/starred", starred);

  benchmark::RegisterBenchmark("folder_list/counting/all_accounts", [&db](benchmark::State& state) {
    const std::string sql = std::string(qs::kFolderSelectCounting) + std::string(qs::kFolderListTail);
    for (auto _ : state) {
      Stmt& st = db.cached(sql);
      st.bind_null(1);
      auto folders = qs::collect_folder_rows(st);
      st.reset();
      benchmark::DoNotOptimize(folders.data());
    }
  })->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "bench-store";
  bool do_delete = true;
  bool plans = false;
  bool throughput = true;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--no-throughput") == 0) {
      throughput = false;
    } else if (std::strcmp(argv[i], "--plans") == 0) {
      plans = true;
    } else if (std::strcmp(argv[i], "--no-delete") == 0) {
      do_delete = false;
    } else {
      rest.push_back(argv[i]);
    }
  }
  dir = fs::absolute(dir);
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());

  try {
    if (throughput && !plans) report_throughput(dir);
    Db db = open_store(dir, qs::kSharedCacheKib);
    ensure_store(db, dir);
    if (plans) {
      print_plans(db);
      return 0;
    }
    register_queries(db);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (do_delete) report_delete(db, dir);
  } catch (const std::exception& e) {
    std::cerr << "store_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
