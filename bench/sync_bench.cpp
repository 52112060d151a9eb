// The sync engine end to end against a real Dovecot on loopback (a timed CLI, not Google Benchmark:
// one run of each phase is the measurement).
//
//   initial [N [ROUNDS]]  a first full pass over an INBOX of N realistic messages (default 20,000):
//                messages/s and MB/s into the sealed, indexed store, with the latency of the
//                message-list query on a main connection while it runs; then, when `mbsync` is
//                installed, the same mailbox fetched by mbsync into a Maildir, for the ratio. Each of
//                ROUNDS (default 3) rounds first takes the floor: every body fetched over one TLS
//                connection and thrown away, what the server and the network cost whoever asks.
//                Both sides are checked after each run (every row has its sealed file of the right
//                size and its full-text row; the Maildir holds one file per message), and each round
//                prints the load average and the peak resident memory of both.
//   pass [N]     one checked first pass of ours alone (default 5,000 messages), to run under a profiler.
//   killed [N]   first passes over N realistic messages (default 5,000) while every 20-80 ms one of
//                our reader processes is SIGKILLed from outside, as the OOM killer or a user would:
//                passes run until the store holds every message; then the messages stored as
//                unreadable, which must be none (the kills are no fault of the messages).
//   noop [N [ROUNDS]]  an inbox pass over N messages (default 100,000) that changes nothing, ROUNDS
//                times (default 5): wall time and the peak resident memory of the pass, then its two
//                floors: SELECT and the flags fetch through our client, and the same commands' bytes
//                read raw, unparsed.
//
// Mail is seeded by writing Maildir files straight into the server's mail directory and letting
// Dovecot index them, far faster than APPEND. Needs root (Dovecot) and a keyring session: run it as
//   tests/support/with_keyring.sh build/<release>/bench/sync_bench initial
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "content/mime.hpp"
#include "content/reader/pool.hpp"
#include "content/render.hpp"
#include "shell/emitter.hpp"
#include "store/accounts.hpp"
#include "store/checkpoint.hpp"
#include "store/db.hpp"
#include "store/file_key_cache.hpp"
#include "store/message_files.hpp"
#include "store/queries.hpp"
#include "store/schema.hpp"
#include "store/sealed.hpp"
#include "store/txn.hpp"
#include "store_gen.hpp"
#include "support/dovecot.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "sync/connect.hpp"
#include "sync/context.hpp"
#include "sync/pass.hpp"
#include "sync/session_helpers.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// VmHWM / VmRSS of this process in MiB.
double status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::string(key).size())) / 1024.0;
  }
  return -1;
}

// Starts a new peak: VmHWM drops to the current resident size.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The 1-minute load average, the figure to read beside a timing on a shared machine.
double load_average() {
  double one = -1;
  std::ifstream("/proc/loadavg") >> one;
  return one;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

struct Seeded {
  size_t messages = 0;
  std::uint64_t bytes = 0;  // as the server counts them (RFC822.SIZE)
  std::vector<bool> seen;   // by UID - 1
};

// Writes `n` messages into the INBOX Maildir of `user` and lets Dovecot index them.
template <class Make>
Seeded seed_maildir(const qs::test::Dovecot& imap, const std::string& user, size_t n, Make&& make) {
  {
    auto first = imap.other_client(user);  // the first look at the inbox makes the Maildir
    first.command("SELECT INBOX");
    first.logout();
  }
  const fs::path maildir = fs::path(trim(imap.doveadm({"user", "-f", "home", user}))) / "Maildir";
  struct stat owner {};
  if (::stat(maildir.c_str(), &owner) != 0) throw std::runtime_error("no Maildir at " + maildir.string());
  Seeded s;
  s.seen.reserve(n);
  const auto start = Clock::now();
  for (size_t i = 0; i < n; ++i) {
    auto m = make(i);
    std::string name = std::to_string(1'700'000'000 + i) + ".M" + std::to_string(i) +
                       "P1.bench,S=" + std::to_string(m.raw.size()) + ",W=" + std::to_string(m.raw.size()) + ":2," +
                       (m.flagged ? "F" : "") + (m.answered ? "R" : "") + (m.seen ? "S" : "");
    const fs::path path = maildir / "cur" / name;
    {
      std::ofstream out(path, std::ios::binary);
      out.write(m.raw.data(), static_cast<std::streamsize>(m.raw.size()));
    }
    if (::chown(path.c_str(), owner.st_uid, owner.st_gid) != 0) throw std::runtime_error("chown failed");
    // Dovecot orders new files by name: the arrival time keeps UIDs in creation order.
    s.bytes += m.raw.size();
    s.seen.push_back(m.seen);
  }
  s.messages = n;
  std::cerr << "seeded " << n << " messages (" << s.bytes / 1e6 << " MB) in " << seconds_since(start) << " s\n";
  const auto index = Clock::now();
  std::cerr << imap.doveadm({"mailbox", "status", "-u", user, "messages uidvalidity", "INBOX"});
  // Dovecot's own first look at every file (sizes, flags) is not ours to measure.
  auto other = imap.other_client(user);
  other.command("EXAMINE INBOX");
  other.command("UID FETCH 1:* (UID FLAGS RFC822.SIZE)");
  other.logout();
  std::cerr << "indexed by Dovecot in " << seconds_since(index) << " s\n";
  return s;
}

// `n` realistic messages in alice's INBOX, arriving in date order over five years as in a real mailbox.
Seeded seed_realistic(const qs::test::Dovecot& imap, size_t n) {
  qs::bench::MessageGen gen(42);
  const std::int64_t now = 1'760'000'000;
  const double spacing = 5.0 * 365 * 86400 / static_cast<double>(n);
  return seed_maildir(imap, "alice", n, [&](size_t i) {
    return gen.next_dated(now - static_cast<std::int64_t>(spacing * static_cast<double>(n - i)), 4 * 3600);
  });
}

struct Store {
  qs::test::TempDir dir;
  std::shared_ptr<qs::SyncContext> ctx = std::make_shared<qs::SyncContext>();
  std::optional<qs::BackgroundCheckpoint> checkpoint;  // as a sync worker has it; outlives `db`
  qs::Db db;
  std::int64_t account = 0;
  std::shared_ptr<std::atomic<int>> mail_changed = std::make_shared<std::atomic<int>>(0);

  explicit Store(int port) {
    auto counter = mail_changed;
    ctx->events =
        std::make_shared<const qs::Emitter>(qs::WindowSink{[counter](const std::string& name, const std::string&) {
                                                             if (name == "mail-changed") ++*counter;
                                                           },
                                                           {}},
                                            nullptr);
    ::setenv("QUILLSTORK_DATA_DIR", dir.path().c_str(), 1);
    qs::file_key_for(dir.path());
    ctx->db_path = dir / "quillstork.db";
    ctx->data_dir = dir.path();
    db = qs::open_database(ctx->db_path, qs::kWorkerCacheKib);
    checkpoint.emplace(ctx->db_path);
    checkpoint->take_over(db);
    qs::apply_schema(db);
    qs::sql_execute(db,
                    "INSERT INTO accounts(name, email, username, imap_host, imap_port, imap_security, smtp_host, "
                    "smtp_port, smtp_security) VALUES('bench', 'alice@example.com', 'alice', 'localhost', ?1, 'tls', "
                    "'localhost', 25, 'tls')",
                    {std::int64_t{port}});
    account = db.last_insert_rowid();
    qs::account_credential(account).write("secret");
  }
};

// The message-list query of the inbox, first page in date order, as the main window runs it.
struct ListProbe {
  std::vector<double> millis;
  std::atomic<bool> done{false};

  void run(const fs::path& db_path, std::int64_t account) {
    qs::Db main = qs::open_database(db_path, qs::kSharedCacheKib);
    qs::View view;
    view.account_id = account;
    view.kind = "inbox";
    view.role = "inbox";
    view.desc = true;
    while (!done.load()) {
      const auto t = Clock::now();
      std::optional<std::string> where = qs::view_where(main, qs::Scope::all_accounts(), view);
      if (where) {
        qs::Stmt page = main.prepare(qs::list_page_sql(*where, qs::view_order(view)));
        page.bind(1, std::int64_t{200}).bind(2, std::int64_t{0});
        auto rows = qs::read_message_rows(page);
        qs::Stmt counts = main.prepare(qs::view_count_sql(*where));
        counts.step();
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  double percentile(double p) const {
    if (millis.empty()) return 0;
    std::vector<double> v = millis;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
  }
};

struct MbsyncRun {
  double seconds = 0;
  double peak_mib = 0;
};

// Runs mbsync and answers its wall time and peak resident memory.
std::optional<MbsyncRun> run_mbsync(const fs::path& rc) {
  const auto t = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::execlp("mbsync", "mbsync", "-q", "-c", rc.c_str(), "bench", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) throw std::runtime_error("wait4 failed");
  MbsyncRun run{seconds_since(t), static_cast<double>(usage.ru_maxrss) / 1024.0};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::cout << "mbsync: failed (" << status << ")\n";
    return std::nullopt;
  }
  return run;
}

size_t count_files(const fs::path& dir) {
  size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) ++n;
  return n;
}

// mbsync's first sync into an empty Maildir; throws unless the Maildir holds one file per message.
std::optional<MbsyncRun> time_mbsync(const qs::test::Dovecot& imap, size_t messages) {
  if (std::system("command -v mbsync >/dev/null 2>&1") != 0) {
    std::cout << "mbsync: not installed, no baseline\n";
    return std::nullopt;
  }
  qs::test::TempDir dir;
  const fs::path rc = dir / "mbsyncrc";
  fs::create_directories(dir / "mail");
  std::ofstream(rc) << "IMAPAccount bench\nHost localhost\nPort " << imap.tls_port()
                    << "\nUser alice\nPass secret\nSSLType IMAPS\nCertificateFile "
                    << qs::test::TestCa::instance().bundle().string() << "\n\nIMAPStore remote\nAccount bench\n\n"
                    << "MaildirStore local\nPath " << (dir / "mail").string() << "/\nInbox "
                    << (dir / "mail" / "INBOX").string() << "\n\nChannel bench\nFar :remote:\nNear :local:\n"
                    << "Patterns INBOX\nSync Pull\nCreate Near\nSyncState *\n";
  std::optional<MbsyncRun> run = run_mbsync(rc);
  if (!run) return run;
  const fs::path inbox = dir / "mail" / "INBOX";
  const size_t files = count_files(inbox / "cur") + count_files(inbox / "new");
  std::cout << "mbsync check: " << files << " of " << messages << " messages in the Maildir\n";
  if (files != messages) throw std::runtime_error("mbsync's Maildir is missing messages");
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::int64_t count_of(qs::Db& db, const std::string& sql) {
  qs::Stmt st = db.prepare(sql);
  st.step();
  return st.get_i64(0);
}

// Throws unless the store is complete: one row per message holding the server's bytes, each with
// its full-text row and its sealed file (the bytes plus the seal's overhead).
void check_store(Store& store, const Seeded& seeded) {
  const auto want = static_cast<std::int64_t>(seeded.messages);
  const std::int64_t rows = count_of(store.db, "SELECT COUNT(*) FROM messages");
  const std::int64_t bytes = count_of(store.db, "SELECT COALESCE(SUM(size), 0) FROM messages");
  const std::int64_t fts = count_of(store.db, "SELECT COUNT(*) FROM msg_fts");
  const std::int64_t linked =
      count_of(store.db, "SELECT COUNT(*) FROM messages m WHERE EXISTS(SELECT 1 FROM msg_fts WHERE rowid = m.fts_id)");
  size_t sealed = 0;
  qs::Stmt st = store.db.prepare("SELECT id, size FROM messages");
  while (st.step()) {
    std::error_code ec;
    const auto size = fs::file_size(qs::sealed_message_path(store.dir.path(), store.account, st.get_i64(0)), ec);
    if (!ec && size == static_cast<std::uintmax_t>(st.get_i64(1)) + qs::kSealedOverhead) ++sealed;
  }
  std::cout << "store check: " << rows << " rows of " << want << ", " << bytes << " of " << seeded.bytes << " bytes, "
            << linked << " with their full-text row (" << fts << " rows), " << sealed << " with their sealed file\n";
  if (rows != want || bytes != static_cast<std::int64_t>(seeded.bytes) || fts != want || linked != want ||
      sealed != seeded.messages)
    throw std::runtime_error("the store is incomplete");
}

// The floor: every body of the inbox over one TLS connection in one command, thrown away as it
// arrives. Answers the wall time from connecting to the last byte.
double floor_round(const qs::test::Dovecot& imap, const Seeded& seeded) {
  Store store(imap.tls_port());
  const std::optional<qs::Account> account = qs::load_account(store.db, store.account);
  const auto t = Clock::now();
  qs::ImapSession session = qs::connect_imap(*account, "secret");
  session.client.select("INBOX");
  size_t bodies = 0;
  session.client.uid_fetch("1:*", "(BODY.PEEK[])", [&](qs::imap::FetchData& f) {
    if (f.body()) ++bodies;
  });
  const double s = seconds_since(t);
  session.client.logout();
  std::cout << "floor (every body over one TLS connection, discarded): " << bodies << " bodies in " << s << " s\n";
  if (bodies != seeded.messages) throw std::runtime_error("the floor fetch missed bodies");
  return s;
}

// What opening a message costs while the pass runs: a 200 KB HTML message parsed and rendered as
// the window does, in a reader of its own, every 200 ms.
struct OpenProbe {
  std::vector<double> millis;
  std::atomic<bool> done{false};

  void run() {
    std::string raw = "Subject: opened\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
    for (int k = 0; raw.size() < 200 * 1024; ++k)
      raw += "<table><tr><td style=\"padding:12px\"><h2>Headline " + std::to_string(k) +
             "</h2><p>Lorem ipsum dolor sit amet, <a href=\"https://www.example.com/a/" + std::to_string(k) +
             "\">read more</a></p><img src=\"https://cdn.example.com/p" + std::to_string(k) +
             ".jpg\"></td></tr></table>\n";
    while (!done.load()) {
      const auto t = Clock::now();
      {
        const qs::ReadingMessage reading("an opened message");
        const std::optional<qs::ParsedMessage> parsed = qs::parse_message(raw);
        if (parsed) qs::render_body(*parsed, qs::RenderMode::Display);
      }
      millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
};

// The resident memory of this program's reader processes, together, sampled every 100 ms.
struct ReaderMemoryProbe {
  double peak_mib = 0;
  std::atomic<bool> done{false};

  void run() {
    while (!done.load()) {
      double sum = 0;
      for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream status(entry.path() / "status");
        std::string line, name;
        long parent = 0;
        double rss = 0;
        while (std::getline(status, line)) {
          if (line.starts_with("Name:")) name = line.substr(5);
          if (line.starts_with("PPid:")) parent = std::atol(line.c_str() + 5);
          if (line.starts_with("VmRSS:")) rss = std::atof(line.c_str() + 6) / 1024.0;
        }
        if (parent == ::getpid() && name.find("quillstork-read") != std::string::npos) sum += rss;
      }
      peak_mib = std::max(peak_mib, sum);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
};

struct OurRun {
  double seconds = 0;
  double peak_mib = 0;
};

// One first full pass into a new store, checked afterwards; answers its wall time and the peak
// resident memory of the process while it ran.
OurRun initial_round(const qs::test::Dovecot& imap, const Seeded& seeded) {
  Store store(imap.tls_port());
  ListProbe probe;
  std::thread prober([&] { probe.run(store.ctx->db_path, store.account); });
  OpenProbe opened;
  std::thread opener([&] { opened.run(); });
  ReaderMemoryProbe readers;
  std::thread reader_sampler([&] { readers.run(); });
  std::optional<qs::ImapSession> slot;
  reset_peak_memory();
  const auto t = Clock::now();
  qs::sync_account(*store.ctx, store.db, store.account, slot, qs::PassMode::Full);
  const double s = seconds_since(t);
  const double peak = status_mib("VmHWM:");
  for (auto* done : {&probe.done, &opened.done, &readers.done}) *done = true;
  prober.join();
  opener.join();
  reader_sampler.join();

  std::cout << "initial full pass: " << seeded.messages << " messages, " << seeded.bytes / 1e6 << " MB in " << s
            << " s = " << static_cast<double>(seeded.messages) / s << " messages/s, " << seeded.bytes / 1e6 / s
            << " MB/s, peak " << peak << " MiB\n";
  std::cout << "list query during the pass: " << probe.millis.size() << " runs, p50 " << probe.percentile(0.5)
            << " ms, p95 " << probe.percentile(0.95) << " ms, max " << probe.percentile(1.0) << " ms\n";
  std::sort(opened.millis.begin(), opened.millis.end());
  if (!opened.millis.empty())
    std::cout << "a 200 KB HTML message opened during the pass: " << opened.millis.size() << " times, p50 "
              << opened.millis[opened.millis.size() / 2] << " ms, max " << opened.millis.back() << " ms\n";
  std::cout << "readers' resident memory together, at its peak: " << readers.peak_mib << " MiB\n";
  check_store(store, seeded);
  return {s, peak};
}

// Lets the disk finish what the last run left behind (writes, and discards of the files its clean-up
// removed) before the next run starts.
void settle() {
  ::sync();
  std::this_thread::sleep_for(std::chrono::seconds(5));
}

struct Round {
  double load = 0;  // 1-minute load average at the start of the round
  double floor = 0;
  OurRun ours;
  std::optional<MbsyncRun> theirs;
};

// Per round: the times, each side's time above the floor, ours over mbsync's (whole and above the
// floor), and the peak memory of both; then the medians.
void print_table(const std::vector<Round>& rounds) {
  std::printf(
      "\nround  load  floor s  ours s  mbsync s  ours-floor  mbsync-floor  ratio  above-floor ratio  ours MiB  "
      "mbsync MiB\n");
  std::vector<double> floors, ours, theirs, ratios, above;
  for (size_t i = 0; i < rounds.size(); ++i) {
    const Round& r = rounds[i];
    floors.push_back(r.floor);
    ours.push_back(r.ours.seconds);
    std::printf("%5zu %5.1f %8.2f %7.2f", i + 1, r.load, r.floor, r.ours.seconds);
    if (r.theirs) {
      theirs.push_back(r.theirs->seconds);
      ratios.push_back(r.ours.seconds / r.theirs->seconds);
      above.push_back((r.ours.seconds - r.floor) / (r.theirs->seconds - r.floor));
      std::printf(" %9.2f %11.2f %13.2f %6.2f %18.2f %9.1f %11.1f\n", r.theirs->seconds, r.ours.seconds - r.floor,
                  r.theirs->seconds - r.floor, ratios.back(), above.back(), r.ours.peak_mib, r.theirs->peak_mib);
    } else {
      std::printf(" %9s %11.2f %13s %6s %18s %9.1f\n", "-", r.ours.seconds - r.floor, "-", "-", "-", r.ours.peak_mib);
    }
  }
  std::printf("median: floor %.2f s, ours %.2f s", median(floors), median(ours));
  if (!theirs.empty())
    std::printf(", mbsync %.2f s, ratio %.2f, above the floor %.2f (ours / mbsync)", median(theirs), median(ratios),
                median(above));
  std::printf("\n");
}

// Rounds of the floor, our first pass and mbsync's, taken in turns so all meet the same state of
// the disk and much the same load.
int initial(size_t n, int rounds) {
  qs::test::Dovecot imap({.users = {{"alice", "secret"}}, .rawlog = false});
  const Seeded seeded = seed_realistic(imap, n);
  std::vector<Round> done;
  for (int r = 0; r < rounds; ++r) {
    Round round;
    settle();
    round.load = load_average();
    std::cout << "round " << r + 1 << ", load average " << round.load << "\n";
    round.floor = floor_round(imap, seeded);
    settle();
    round.ours = initial_round(imap, seeded);
    settle();
    round.theirs = time_mbsync(imap, seeded.messages);
    if (round.theirs)
      std::cout << "mbsync into a Maildir: " << round.theirs->seconds << " s, peak " << round.theirs->peak_mib
                << " MiB; ours takes " << round.ours.seconds / round.theirs->seconds << " times as long (load "
                << load_average() << ")\n";
    done.push_back(round);
  }
  print_table(done);
  return 0;
}

// Our reader processes (the name the kernel keeps is cut to 15 bytes), children and grandchildren.
std::vector<pid_t> our_readers() {
  std::vector<pid_t> found;
  const pid_t self = ::getpid();
  auto parent_of = [](const std::string& pid, std::string* comm) -> pid_t {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) return -1;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) return -1;
    if (comm) *comm = line.substr(open + 1, close - open - 1);
    return std::atoi(line.c_str() + close + 4);  // ") S ppid"
  };
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::string comm;
    const pid_t parent = parent_of(name, &comm);
    if (comm != "quillstork-read") continue;
    if (parent == self || parent_of(std::to_string(parent), nullptr) == self) found.push_back(std::stoi(name));
  }
  return found;
}

int killed(size_t n) {
  qs::test::Dovecot imap({.users = {{"alice", "secret"}}, .rawlog = false});
  const Seeded seeded = seed_realistic(imap, n);
  Store store(imap.tls_port());
  std::atomic<bool> done{false};
  std::atomic<int> kills{0};
  std::thread killer([&] {
    std::srand(7);
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + std::rand() % 61));
      const std::vector<pid_t> readers = our_readers();
      if (readers.empty()) continue;
      if (::kill(readers[static_cast<size_t>(std::rand()) % readers.size()], SIGKILL) == 0) ++kills;
    }
  });
  int passes = 0, failed = 0;
  const auto t = Clock::now();
  while (passes < 50 && count_of(store.db, "SELECT COUNT(*) FROM messages") < static_cast<std::int64_t>(n)) {
    ++passes;
    try {
      std::optional<qs::ImapSession> slot;
      qs::sync_account(*store.ctx, store.db, store.account, slot, qs::PassMode::Full);
    } catch (const std::exception& e) {
      ++failed;
      std::cout << "pass " << passes << " stopped: " << e.what() << "\n";
    }
  }
  done = true;
  killer.join();
  const std::int64_t marked = count_of(store.db, "SELECT COUNT(*) FROM messages WHERE read_failure != 0");
  std::cout << "readers killed: " << kills << ", passes: " << passes << " (" << failed << " stopped), "
            << seconds_since(t) << " s; messages stored: " << count_of(store.db, "SELECT COUNT(*) FROM messages")
            << " of " << n << ", marked unreadable: " << marked << "\n";
  return 0;
}

int pass(size_t n) {
  qs::test::Dovecot imap({.users = {{"alice", "secret"}}, .rawlog = false});
  const Seeded seeded = seed_realistic(imap, n);
  settle();
  std::cout << "load average " << load_average() << "\n";
  initial_round(imap, seeded);
  return 0;
}

// Sends `command` under the client's next tag and reads its answer as raw bytes, looking only for
// the tagged line that ends it: what the server and TLS cost, without any parsing of ours.
// Answers the bytes read.
size_t raw_command(qs::imap::ImapClient& client, const std::string& command) {
  const std::string tag = client.next_tag();
  client.send_line(tag + " " + command);
  const std::string end = "\n" + tag + " ";
  std::string window = "\n";  // the last bytes read, so a tag split between two reads is still seen
  size_t total = 0;
  for (;;) {
    const size_t before = window.size();
    client.stream().read_some(window);
    total += window.size() - before;
    const size_t at = window.find(end);
    if (at == std::string::npos) {
      window.erase(0, window.size() - std::min(window.size(), end.size()));
      continue;
    }
    if (window.find('\n', at + 1) == std::string::npos) continue;  // the rest of the tagged line
    if (window.compare(at + end.size(), 2, "OK") != 0) throw std::runtime_error(command + " failed");
    return total;
  }
}

struct NoopRound {
  double load = 0;
  double pass = 0;          // our no-change inbox pass
  double peak_mib = 0;      // the process's peak resident memory during the pass
  double client_floor = 0;  // SELECT and the flags fetch through our client, the answers discarded
  double raw_floor = 0;     // the same two commands' bytes read raw and discarded
};

int noop(size_t n, int rounds) {
  qs::test::Dovecot imap({.users = {{"alice", "secret"}}, .mailboxes = {}, .rawlog = false});
  auto raw_of = [](size_t i) {
    return "From: a@example.com\r\nSubject: message " + std::to_string(i) + "\r\nMessage-ID: <" + std::to_string(i) +
           "@bench>\r\n\r\nbody\r\n";
  };
  Seeded seeded = seed_maildir(imap, "alice", n, [&](size_t i) {
    qs::bench::MessageGen::Generated g;
    g.raw = raw_of(i);
    g.seen = i % 10 != 0;
    g.flagged = i % 50 == 0;
    return g;
  });
  Store store(imap.tls_port());

  // The store as an earlier full pass left it: the folder with its UIDVALIDITY and one row per
  // message with the server's flags and size. The pass reads only those, but the rows carry what a
  // stored message's row holds (addresses, subject, a preview of 200 characters), so the pass
  // walks a table of a real store's size.
  const std::string uv = trim(imap.doveadm({"-f", "flow", "mailbox", "status", "-u", "alice", "uidvalidity", "INBOX"}));
  qs::sql_execute(store.db,
                  "INSERT INTO folders(account_id, path, name, delim, role, uidvalidity) "
                  "VALUES(?1, 'INBOX', 'INBOX', '.', 'inbox', ?2)",
                  {store.account, std::int64_t{std::stoll(uv.substr(uv.find('=') + 1))}});
  const std::int64_t folder = store.db.last_insert_rowid();
  {
    qs::Txn txn(store.db);
    qs::Stmt ins = store.db.prepare(
        "INSERT INTO messages(account_id, folder_id, uid, message_id, subject, from_name, from_addr, to_text, date, "
        "size, seen, flagged, preview, server_size) VALUES(?1, ?2, ?3, ?4, ?5, 'Ann Example', "
        "'ann.example@example.com', "
        "'Bob Example <bob@example.com>', ?6, 4200, ?7, ?8, ?9, ?10)");
    const std::string preview =
        std::string("Hello Bob, here are the notes from this morning's meeting about the quarterly plan. ") +
        "We agreed to move the release by a week so the migration can be tested on the larger stores first.";
    for (size_t i = 0; i < n; ++i) {
      const std::string number = std::to_string(i);
      ins.bind(1, store.account).bind(2, folder).bind(3, static_cast<std::int64_t>(i + 1));
      ins.bind(4, "<" + number + ".1700000000@mail.example.com>")
          .bind(5, "Re: Quarterly planning for the platform team, item " + number);
      ins.bind(6, static_cast<std::int64_t>(1'700'000'000 + i))
          .bind(7, static_cast<bool>(seeded.seen[i]))
          .bind(8, i % 50 == 0)
          .bind(9, preview + " (" + number + ")")
          .bind(10, static_cast<std::int64_t>(raw_of(i).size()));
      ins.step();
      ins.reset();
    }
    txn.commit();
  }

  std::optional<qs::ImapSession> slot;
  auto t = Clock::now();
  qs::sync_account(*store.ctx, store.db, store.account, slot, qs::PassMode::Inbox);
  std::cout << "first inbox pass (connect, sign-in, " << n << " messages): " << seconds_since(t) << " s\n";

  // Each round: our pass, then its two floors on the same session, one right after the other.
  std::vector<NoopRound> done;
  for (int r = 0; r < rounds; ++r) {
    NoopRound round;
    round.load = load_average();
    const int changes = *store.mail_changed;
    reset_peak_memory();
    t = Clock::now();
    qs::sync_account(*store.ctx, store.db, store.account, slot, qs::PassMode::Inbox);
    round.pass = seconds_since(t);
    round.peak_mib = status_mib("VmHWM:");
    if (*store.mail_changed != changes) throw std::runtime_error("a no-change pass found changes");

    t = Clock::now();
    slot->client.select("INBOX");
    size_t listed = 0;
    slot->client.uid_fetch("1:*", "(UID FLAGS RFC822.SIZE)", [&](qs::imap::FetchData&) { ++listed; });
    round.client_floor = seconds_since(t);
    if (listed != n) throw std::runtime_error("the flags fetch missed messages");

    t = Clock::now();
    raw_command(slot->client, "SELECT INBOX");
    const size_t bytes = raw_command(slot->client, "UID FETCH 1:* (UID FLAGS RFC822.SIZE)");
    round.raw_floor = seconds_since(t);
    if (r == 0) std::cout << "the flags fetch's answer: " << bytes << " bytes\n";
    done.push_back(round);
  }

  std::printf(
      "\nno-change inbox pass over %zu messages; floors on the same session: through our client (SELECT and the "
      "flags fetch, answers discarded) and raw (the same commands' bytes read and discarded)\n"
      "round  load  pass s  client floor s  raw floor s  pass-raw s  peak MiB\n",
      n);
  std::vector<double> passes, clients, raws, above;
  for (size_t i = 0; i < done.size(); ++i) {
    const NoopRound& r = done[i];
    passes.push_back(r.pass);
    clients.push_back(r.client_floor);
    raws.push_back(r.raw_floor);
    above.push_back(r.pass - r.raw_floor);
    std::printf("%5zu %5.1f %7.3f %15.3f %12.3f %11.3f %9.1f\n", i + 1, r.load, r.pass, r.client_floor, r.raw_floor,
                above.back(), r.peak_mib);
  }
  std::printf("median: pass %.3f s, client floor %.3f s, raw floor %.3f s, pass above the raw floor %.3f s\n",
              median(passes), median(clients), median(raws), median(above));

  qs::Stmt st = store.db.prepare("SELECT COUNT(*) FROM messages");
  st.step();
  return st.get_i64(0) == static_cast<std::int64_t>(n) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "initial";
  qs::test::TestCa::instance();
  try {
    if (mode == "initial") return initial(argc > 2 ? std::stoul(argv[2]) : 20'000, argc > 3 ? std::stoi(argv[3]) : 3);
    if (mode == "pass") return pass(argc > 2 ? std::stoul(argv[2]) : 5'000);
    if (mode == "killed") return killed(argc > 2 ? std::stoul(argv[2]) : 5'000);
    if (mode == "noop") return noop(argc > 2 ? std::stoul(argv[2]) : 100'000, argc > 3 ? std::stoi(argv[3]) : 5);
  } catch (const std::exception& e) {
    std::cerr << "sync_bench: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: sync_bench initial [N [ROUNDS]] | pass [N] | killed [N] | noop [N [ROUNDS]]\n";
  return 2;
}
