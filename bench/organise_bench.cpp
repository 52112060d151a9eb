// Flags, moves and folder deletion on a generated store of small messages, as the commands run
// them (all-accounts scope, no sync workers): the end-to-end time of each operation, the longest
// time the main connection's lock was held meanwhile (measured by a thread that takes and releases
// it in a loop: its longest wait), and the slowest list_messages of the inbox issued meanwhile.
//   - set_flag "seen" on 100,000 ids of one server folder (and back);
//   - move_messages of 100,000 ids between two server folders of one account;
//   - a cross-account move of 10,000 ids (server folder to server folder);
//   - delete_folder of a 20,000-message local folder.
// Targets: lock held < 1 s for the flags, < 2 s for the move within an account; a list issued
// meanwhile answers within the lock time plus 20 ms. Run from a Release build:
//   organise_bench [--dir PATH]   (default: a fresh folder under /tmp, removed afterwards)
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench_store.hpp"
#include "mail/folder_changes.hpp"
#include "mail/lists.hpp"
#include "mail/message_changes.hpp"
#include "store/checkpoint.hpp"
#include "store/delete.hpp"
#include "store/folders.hpp"
#include "util/guarded.hpp"

namespace {

using namespace qs::bench;
using qs::Db;
using qs::Scope;

const Scope kAll = Scope::all_accounts();

std::string small_message(int n) {
  return "From: Sender " + std::to_string(n % 997) + " <s" + std::to_string(n % 997) +
         "@example.com>\r\nTo: ann@example.org\r\nSubject: Message number " + std::to_string(n) + "\r\nMessage-ID: <m" +
         std::to_string(n) +
         "@example.com>\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n"
         "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" +
         std::string(600, 'x') + " body of message " + std::to_string(n) + "\r\n";
}

// Stores `n` small messages into the folder in batches; answers their ids.
std::vector<std::int64_t> fill_small(Db& db, const fs::path& dir, std::int64_t account, std::int64_t folder, int n,
                                     int first) {
  std::vector<std::int64_t> ids;
  for (int done = 0; done < n;) {
    std::vector<qs::PreparedMessage> batch;
    for (int i = 0; i < 2000 && done < n; ++i, ++done) {
      qs::MessageInput in;
      in.uid = static_cast<std::uint32_t>(first + done + 1);
      in.raw = small_message(first + done);
      in.account_id = account;
      in.folder_id = folder;
      in.arrival = kNow - done;
      batch.push_back(qs::prepare_message(std::move(in)));
    }
    qs::Txn txn(db);
    for (std::int64_t id : qs::store_prepared(txn, dir, batch)) ids.push_back(id);
    txn.commit();
  }
  return ids;
}

struct Probe {
  double lock_ms = 0;  // longest wait for the lock
  double list_ms = 0;  // slowest list_messages
};

// Runs `op` while two threads probe the lock and the inbox list; prints the figures.
void measure(const std::string& name, qs::Guarded<Db>& gdb, std::int64_t inbox, const std::function<void()>& op,
             const char* target) {
  std::atomic<bool> done{false};
  Probe probe;
  std::thread locker([&] {
    while (!done) {
      const auto t0 = Clock::now();
      { auto db = gdb.lock(); }
      probe.lock_ms = std::max(probe.lock_ms, seconds_since(t0) * 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread lister([&] {
    qs::View v;
    v.kind = "folder";
    v.folder_id = inbox;
    v.desc = true;
    while (!done) {
      const auto t0 = Clock::now();
      qs::list_messages_in_scope(gdb, kAll, v, 0, 200);
      probe.list_ms = std::max(probe.list_ms, seconds_since(t0) * 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = Clock::now();
  op();
  const double total = seconds_since(t0) * 1000;
  done = true;
  locker.join();
  lister.join();
  std::printf("%-46s total %9.1f ms  lock held (longest wait) %8.1f ms  slowest list %8.1f ms  (target %s)\n",
              name.c_str(), total, probe.lock_ms, probe.list_ms, target);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir;
  bool remove_after = false;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) dir = argv[++i];
  if (dir.empty()) {
    dir = fs::temp_directory_path() / ("qs-organise-bench-" + std::to_string(::getpid()));
    remove_after = true;
  }
  fs::remove_all(dir);
  fs::create_directories(dir);
  // As the program's main connection: its log is checkpointed on a thread of its own.
  qs::BackgroundCheckpoint checkpoint(dir / "quillstork.db", qs::BackgroundCheckpoint::kLockedWriterPages);
  qs::Guarded<Db> gdb(open_store(dir, 32000));
  checkpoint.take_over(*gdb.lock());
  qs::Guarded<std::set<fs::path>> attach_paths;
  const qs::MailContext mail{gdb, dir, nullptr, attach_paths};

  std::int64_t inbox = 0, archive = 0, other_inbox = 0, local = 0;
  std::vector<std::int64_t> ids, local_ids;
  {
    auto db = gdb.lock();
    for (std::int64_t account : {1, 2})
      qs::sql_execute(*db,
                      "INSERT INTO accounts(id, name, email, username, imap_host, imap_port, imap_security, "
                      "smtp_host, smtp_port, smtp_security) VALUES(?1, 'a', 'a@example.org', 'a', 'imap.example.org', "
                      "993, 'tls', 'smtp.example.org', 465, 'tls')",
                      {account});
    inbox = folder_id(*db, 1, "INBOX", "inbox");
    archive = folder_id(*db, 1, "Archive", "archive");
    other_inbox = folder_id(*db, 2, "INBOX", "inbox");
    local = qs::create_local_folder(*db, 1, "Kept", std::nullopt).id;
    const auto t0 = Clock::now();
    std::fprintf(stderr, "generating 120,000 messages...\n");
    ids = fill_small(*db, dir, 1, inbox, 100000, 0);
    local_ids = fill_small(*db, dir, 1, local, 20000, 100000);
    std::fprintf(stderr, "generated in %.1f s\n", seconds_since(t0));
  }

  measure(
      "set_flag seen, 100,000 ids", gdb, inbox, [&] { qs::set_flag_in_scope(mail, kAll, ids, "seen", true); },
      "lock < 1000 ms");
  measure(
      "set_flag seen off, 100,000 ids", gdb, inbox, [&] { qs::set_flag_in_scope(mail, kAll, ids, "seen", false); },
      "lock < 1000 ms");
  measure(
      "move_messages, 100,000 ids, INBOX -> Archive", gdb, inbox,
      [&] { qs::move_messages_in_scope(mail, kAll, ids, archive); }, "lock < 2000 ms");
  const std::vector<std::int64_t> cross(ids.begin(), ids.begin() + 10000);
  measure(
      "move_messages, 10,000 ids, to another account", gdb, other_inbox,
      [&] { qs::move_messages_in_scope(mail, kAll, cross, other_inbox); }, "-");
  measure(
      "delete_folder, local folder of 20,000", gdb, other_inbox, [&] { qs::delete_folder_in_scope(mail, kAll, local); },
      "-");
  {
    auto db = gdb.lock();
    std::printf("    (%lld queued changes; %lld messages left)\n",
                static_cast<long long>(scalar(*db, "SELECT count(*) FROM ops")),
                static_cast<long long>(scalar(*db, "SELECT count(*) FROM messages")));
  }
  if (remove_after) fs::remove_all(dir);
  return 0;
}
