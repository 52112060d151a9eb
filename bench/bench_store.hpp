// The generated benchmark store on disk: opening it with the benchmarks' fixed key, and topping it
// up to the folder plan of store_gen.hpp. Shared by the store and mail benchmarks, which use the
// same directory, so only the first run of either pays for generating it. Single-threaded.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "store/db.hpp"
#include "store/file_key_cache.hpp"
#include "store/schema.hpp"
#include "store/store_message.hpp"
#include "store/txn.hpp"
#include "store_gen.hpp"

namespace qs::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kNow = 1735689600;  // 2025-01-01
constexpr int kBatch = 200;

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The benchmark's own key: it measures the store, not the keyring.
inline void use_fixed_key(const fs::path& data_dir) {
  std::array<std::uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xA0 + i);
  qs::cache_key_set(data_dir, std::make_shared<qs::StoreKeys>(key));
}

inline Db open_store(const fs::path& dir, std::int64_t cache_kib) {
  fs::create_directories(dir);
  use_fixed_key(dir);
  Db db = qs::open_database(dir / "quillstork.db", cache_kib);
  qs::apply_schema(db);
  return db;
}

inline std::int64_t scalar(Db& db, const std::string& sql) {
  Stmt st = db.prepare(sql);
  return st.step() ? st.get_i64(0) : 0;
}

inline std::int64_t folder_id(Db& db, std::int64_t account, std::string_view path, std::string_view role) {
  Stmt st = db.prepare("SELECT id FROM folders WHERE account_id = ?1 AND path = ?2");
  st.bind(1, account).bind(2, path);
  if (st.step()) return st.get_i64(0);
  qs::sql_execute(db, "INSERT INTO folders(account_id, path, name, delim, role) VALUES(?1, ?2, ?2, '/', ?3)",
                  {account, path, role});
  return db.last_insert_rowid();
}

struct StoreStats {
  std::int64_t messages = 0;
  std::int64_t bytes = 0;
  double seconds = 0;
};

// A change to one generated message before it is stored (its number in the batch run given).
using Reshape = std::function<void(MessageGen::Generated& g, int number)>;

// Stores `n` generated messages into the folder in transactions of kBatch.
inline StoreStats fill(Db& db, const fs::path& dir, std::int64_t account, std::int64_t folder, int n, MessageGen& gen,
                       const Reshape& reshape = nullptr) {
  StoreStats s;
  const auto t0 = Clock::now();
  qs::ReadingRun run;  // the folder's messages share readers, as a sync's do
  for (int done = 0; done < n;) {
    qs::Txn txn(db);
    for (int i = 0; i < kBatch && done < n; ++i, ++done) {
      MessageGen::Generated g = gen.next(kNow);
      if (reshape) reshape(g, done);
      qs::MessageInput in;
      in.uid = static_cast<std::uint32_t>(done + 1);
      in.raw = std::move(g.raw);
      in.account_id = account;
      in.folder_id = folder;
      in.arrival = g.date;
      in.seen = g.seen;
      in.flagged = g.flagged;
      in.answered = g.answered;
      s.bytes += static_cast<std::int64_t>(in.raw.size());
      qs::store_message(txn, dir, in, &run);
    }
    txn.commit();
  }
  s.messages = n;
  s.seconds = seconds_since(t0);
  return s;
}

inline void ensure_store(Db& db, const fs::path& dir) {
  std::int64_t added = 0;
  const auto t0 = Clock::now();
  std::uint64_t seed = 1;
  for (const auto& plan : bench_folder_plan()) {
    const std::int64_t folder = folder_id(db, plan.account, plan.path, plan.role);
    const std::int64_t have = scalar(db, "SELECT count(*) FROM messages WHERE folder_id = " + std::to_string(folder));
    MessageGen gen(seed++ * 7919 + static_cast<std::uint64_t>(have));
    if (have < plan.messages) {
      std::cerr << "generating " << plan.messages - have << " messages into " << plan.path << " of account "
                << plan.account << "...\n";
      added += fill(db, dir, plan.account, folder, static_cast<int>(plan.messages - have), gen).messages;
    }
  }
  if (added > 0) std::cerr << "generated " << added << " messages in " << seconds_since(t0) << " s\n";
  // The program never runs ANALYZE, so the plans measured here are the ones it gets: without statistics.
  Stmt stats = db.prepare("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'");
  if (stats.step() && stats.get_i64(0) > 0) db.exec_batch("DELETE FROM sqlite_stat1");
  std::cerr << "store: " << scalar(db, "SELECT count(*) FROM messages") << " messages in "
            << scalar(db, "SELECT count(*) FROM folders") << " folders\n";
}

}  // namespace qs::bench
