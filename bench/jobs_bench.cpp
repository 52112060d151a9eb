// The background jobs on a generated store of 100,000 messages kept in one folder on this computer
// (the part a backup covers): export as mbox, backup, restore of that backup into an empty store,
// and import of the exported mbox into an empty store. Each job runs in a child process of its own,
// so its peak memory (maximum resident set) is its own; the figures are wall time, MB/s of message
// bytes, peak memory and the number of "job-progress" events.
// The store is kept in --dir (default ./bench-jobs) and made on the first run only. Release build:
//   jobs_bench [--dir PATH] [--messages N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "jobs/backup.hpp"
#include "jobs/export.hpp"
#include "jobs/import.hpp"
#include "jobs/restore.hpp"
#include "store/db.hpp"
#include "store/file_key_cache.hpp"
#include "store/folders.hpp"
#include "store/schema.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"
#include "store_gen.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1735689600;
const std::string kPassword = "benchmark password";

void use_fixed_key(const fs::path& data_dir) {
  std::array<std::uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  qs::cache_key_set(data_dir, std::make_shared<qs::StoreKeys>(key));
}

qs::Db open_store(const fs::path& dir) {
  fs::create_directories(dir);
  use_fixed_key(dir);
  qs::Db db = qs::open_database(dir / "quillstork.db", qs::kWorkerCacheKib);
  qs::apply_schema(db);
  return db;
}

std::int64_t scalar(qs::Db& db, const std::string& sql) {
  qs::Stmt st = db.prepare(sql);
  return st.step() ? st.get_i64(0) : 0;
}

// Account 1 with the local folder "Bench" (made when missing).
std::int64_t bench_folder(qs::Db& db) {
  if (scalar(db, "SELECT count(*) FROM accounts") == 0) {
    qs::sql_execute(db,
                    "INSERT INTO accounts(name, email, username, imap_host, imap_port, imap_security, smtp_host, "
                    "smtp_port, smtp_security) VALUES('Bench', 'bench@example.org', 'b', 'h', 993, 'tls', 'h', 465, "
                    "'tls')");
  }
  auto f = qs::find_folder_by_path(db, 1, std::string(qs::kLocalPathPrefix) + "Bench");
  return f ? f->id : qs::create_local_folder(db, 1, "Bench", std::nullopt).id;
}

void ensure_store(const fs::path& dir, std::int64_t n) {
  qs::Db db = open_store(dir);
  const std::int64_t folder = bench_folder(db);
  const std::int64_t have = scalar(db, "SELECT count(*) FROM messages");
  if (have >= n) return;
  std::cerr << "generating " << n - have << " messages...\n";
  qs::bench::MessageGen gen(42 + static_cast<std::uint64_t>(have));
  for (std::int64_t done = have; done < n;) {
    qs::Txn txn(db);
    for (int i = 0; i < 200 && done < n; ++i, ++done) {
      auto g = gen.next(kNow);
      qs::MessageInput in;
      in.raw = std::move(g.raw);
      in.account_id = 1;
      in.folder_id = folder;
      in.arrival = g.date;
      in.seen = g.seen;
      in.flagged = g.flagged;
      qs::store_message(txn, dir, in);
    }
    txn.commit();
  }
}

struct Figures {
  double seconds = 0;
  long peak_kib = 0;
  int events = 0;
};

// Runs `job` (which starts one job) in a child process and waits for its end there.
Figures in_child(const std::function<void(qs::JobEventSink)>& job) {
  int pipefd[2];
  if (pipe(pipefd) != 0) std::abort();
  std::fflush(stdout);  // else the child prints the parent's buffered lines again
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    std::atomic<int> events{0};
    const auto t0 = Clock::now();
    job([&](const qs::JobStatus&) { ++events; });
    for (;;) {
      auto s = qs::job_status_snapshot();
      if (s && s->finished && qs::running_job_threads() == 0) {
        if (s->error) std::cerr << "job failed: " << *s->error << "\n";
        if (s->result) std::cerr << "result: " << s->result->dump() << "\n";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Figures f;
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    f.events = events.load();
    if (write(pipefd[1], &f, sizeof f) != sizeof f) _exit(2);
    _exit(0);
  }
  close(pipefd[1]);
  Figures f;
  if (read(pipefd[0], &f, sizeof f) != sizeof f) std::cerr << "child gave no figures\n";
  close(pipefd[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  f.peak_kib = ru.ru_maxrss;
  return f;
}

void print(const char* name, const Figures& f, double bytes) {
  std::printf("%-8s %8.2f s  %8.1f MB/s  peak %6.1f MB  %d events\n", name, f.seconds, bytes / 1e6 / f.seconds,
              static_cast<double>(f.peak_kib) / 1024.0, f.events);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = "bench-jobs";
  std::int64_t n = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--messages") == 0) n = std::stoll(argv[i + 1]);
  }
  dir = fs::absolute(dir);
  const fs::path store = dir / "store";
  ensure_store(store, n);
  std::int64_t folder = 0, count = 0, bytes = 0;
  {
    qs::Db db = open_store(store);
    folder = bench_folder(db);
    count = scalar(db, "SELECT count(*) FROM messages");
    bytes = scalar(db, "SELECT sum(size) FROM messages");
  }
  std::printf("store: %lld messages, %.1f MB of message bytes\n", static_cast<long long>(count),
              static_cast<double>(bytes) / 1e6);
  const fs::path out = dir / "out";
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path db_path = store / "quillstork.db";

  print("export", in_child([&](qs::JobEventSink sink) {
          use_fixed_key(store);
          qs::start_export_job(qs::ExportJob{db_path, store, {folder}, out, false}, sink);
        }),
        static_cast<double>(bytes));
  fs::path mbox;
  for (auto& e : fs::recursive_directory_iterator(out))
    if (e.path().extension() == ".mbox") mbox = e.path();

  const fs::path backup = out / "bench.quillstork-backup";
  print("backup", in_child([&](qs::JobEventSink sink) {
          use_fixed_key(store);
          qs::start_backup_job(qs::BackupJob{db_path, store, backup, kPassword}, sink);
        }),
        static_cast<double>(bytes));
  std::printf("         backup file %.1f MB\n", static_cast<double>(fs::file_size(backup)) / 1e6);

  for (const char* phase : {"restore", "import"}) {
    const fs::path target = dir / (std::string(phase) + "-store");
    fs::remove_all(target);
    std::int64_t target_folder = 0;
    {
      qs::Db db = open_store(target);
      target_folder = bench_folder(db);
    }
    const bool restore = std::string(phase) == "restore";
    print(
        phase, in_child([&](qs::JobEventSink sink) {
          use_fixed_key(target);
          if (restore) {
            qs::start_restore_job(qs::RestoreJob{target / "quillstork.db", target, backup, kPassword}, nullptr, sink);
          } else {
            qs::start_import_job(qs::ImportJob{target / "quillstork.db", target, {mbox}, target_folder}, nullptr, sink);
          }
        }),
        static_cast<double>(restore ? bytes : static_cast<std::int64_t>(fs::file_size(mbox))));
    qs::Db db = open_store(target);
    std::printf("         %s store: %lld messages, %.1f MB\n", phase,
                static_cast<long long>(scalar(db, "SELECT count(*) FROM messages")),
                static_cast<double>(scalar(db, "SELECT sum(size) FROM messages")) / 1e6);
  }
  return 0;
}
