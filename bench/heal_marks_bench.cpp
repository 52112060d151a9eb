// The step that reads again the messages an older version marked as unreadable, on a store of
// 100,000 generated messages of which 10 are marked as that version left them: the migration that
// lists them (a scan of every row), then the pass through real readers, unpaced and as the program
// runs it (waiting between messages as long as each took). Each round marks the same messages anew.
// Run from a Release build: heal_marks_bench [--dir D] [--messages N] [--marked K] [--rounds R]
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "bench_store.hpp"
#include "store/heal_marks.hpp"
#include "store/migrations.hpp"
#include "util/parallel.hpp"

namespace {

using namespace qs::bench;

// Generated messages into one folder until it holds `n`, parsed in parallel and stored in batches
// as a sync stores them.
void top_up(qs::Db& db, const fs::path& dir, std::int64_t folder, int n) {
  const int have =
      static_cast<int>(scalar(db, "SELECT count(*) FROM messages WHERE folder_id = " + std::to_string(folder)));
  if (have >= n) return;
  std::cerr << "generating " << n - have << " messages...\n";
  const auto t0 = Clock::now();
  MessageGen gen(static_cast<std::uint64_t>(have) + 17);
  qs::ReadingRun run;  // the folder's messages share readers, as a sync's do
  for (int done = have; done < n;) {
    std::vector<qs::PreparedMessage> batch(static_cast<size_t>(std::min(kBatch, n - done)));
    for (size_t i = 0; i < batch.size(); ++i) {
      MessageGen::Generated g = gen.next(kNow);
      qs::MessageInput& in = batch[i].input;
      in.uid = static_cast<std::uint32_t>(done + static_cast<int>(i) + 1);
      in.raw = std::move(g.raw);
      in.account_id = 1;
      in.folder_id = folder;
      in.arrival = g.date;
      in.seen = g.seen;
    }
    qs::parallel_for(batch.size(), [&](size_t i) { batch[i] = qs::prepare_message(std::move(batch[i].input), &run); });
    qs::Txn txn(db);
    qs::store_prepared(txn, dir, batch);
    txn.commit();
    done += static_cast<int>(batch.size());
  }
  std::cerr << "generated in " << seconds_since(t0) << " s\n";
}

// As the last version left a message its reader failed on, whatever the cause.
void mark(qs::Db& db, const std::vector<std::int64_t>& ids) {
  qs::Txn txn(db);
  for (std::int64_t id : ids) {
    qs::sql_execute(db,
                    "UPDATE msg_fts SET subject = 'lost', body = '', attachments = '' "
                    "WHERE rowid = (SELECT fts_id FROM messages WHERE id = ?1)",
                    {id});
    qs::sql_execute(
        db, "UPDATE messages SET read_failure = 2, subject = 'lost', has_attach = 0, preview = '' WHERE id = ?1", {id});
  }
  txn.commit();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / "qs-heal-bench";
  int messages = 100000, marked = 10, rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    if (std::strcmp(argv[i], "--messages") == 0) messages = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--marked") == 0) marked = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  try {
    qs::Db db = open_store(fs::absolute(dir), qs::kWorkerCacheKib);
    const std::int64_t folder = folder_id(db, 1, "INBOX", "inbox");
    top_up(db, dir, folder, messages);
    const std::int64_t total = scalar(db, "SELECT count(*) FROM messages");
    std::vector<std::int64_t> ids;
    {
      qs::Stmt st = db.prepare("SELECT id FROM messages ORDER BY id");
      std::int64_t row = 0;
      while (st.step()) {
        if (row++ % (total / marked) == 0 && static_cast<int>(ids.size()) < marked) ids.push_back(st.get_i64(0));
      }
    }

    std::vector<double> listing, unpaced, paced;
    for (int r = 0; r < rounds; ++r) {
      for (bool yield : {false, true}) {
        mark(db, ids);
        db.exec_batch("PRAGMA user_version = 8");
        auto t0 = Clock::now();
        qs::run_migrations(db);
        listing.push_back(seconds_since(t0));
        t0 = Clock::now();
        const qs::HealPass pass = qs::heal_marked_messages(db, dir, yield);
        (yield ? paced : unpaced).push_back(seconds_since(t0));
        if (pass.healed != ids.size()) {
          std::cerr << "healed " << pass.healed << " of " << ids.size() << "\n";
          return 1;
        }
      }
    }
    std::cout << total << " messages, " << ids.size() << " marked, median of " << rounds << " rounds:\n"
              << "  listing (migration)  " << median(listing) * 1000 << " ms\n"
              << "  pass, unpaced        " << median(unpaced) * 1000 << " ms\n"
              << "  pass, paced          " << median(paced) * 1000 << " ms\n";
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
