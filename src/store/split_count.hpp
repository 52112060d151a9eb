// A search's work shared between the caller's connection and reader connections of this object's
// own, each on a thread of its own: pieces of work wait in one queue and whoever is free takes
// the next (a reader its own part of the count first, the caller from the queue's end, a reader's part too when
// nothing else is left: it never waits for a reader still waking). Every reader reads the caller's snapshot (its open
// read transaction), so a piece gives the same answer wherever it runs. The readers stay open between searches (a
// fresh connection starts with a cold page cache).
//
// A full-text query's count is such work, cut into parts of the rowid range where the full-text
// rows divide evenly; the first and the last part are open at their far ends, so however stale
// the cut, the parts cover every rowid once and their sum is the exact count. A count whose every
// match costs much to check (a phrase's word positions) halves each part, on twice the readers,
// where the machine has the cores; the others keep to fewer readers, who wake sooner.
//
// Thread rules: one round at a time (the searches hold the main connection's lock through it);
// begin() to finish() on the caller's connection's thread. The destructor waits for the readers.
// A reader that cannot open its connection or the snapshot leaves the work to the others; a piece
// that fails on a reader is done again on the caller's connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store/sqlite.hpp"

struct sqlite3_snapshot;

namespace qs {

class SplitCount {
 public:
  // Opens one reader connection (keyed, with the full-text functions); called on the reader's thread.
  using Opener = std::function<Db()>;
  // A piece of work, run on one connection; it may run twice (again on the caller's after failing).
  using Work = std::function<void(Db&)>;

  // `parts` counted at once, the caller's among them (readers: parts - 1, started at the first
  // round); `split_from`: the fewest matches worth splitting (kSplitFrom); `halve_costly`: a
  // costly count is cut in 2 × parts (readers: 2 × parts - 1); by default where the machine has a
  // core for each.
  SplitCount(Opener open, unsigned parts, std::int64_t split_from = kSplitFrom,
             std::optional<bool> halve_costly = std::nullopt);
  ~SplitCount();
  SplitCount(const SplitCount&) = delete;
  SplitCount& operator=(const SplitCount&) = delete;

  // Opens a round on `db`'s snapshot. REQUIRES: `db` is in a transaction (BEGIN) and has read.
  // Where the snapshot cannot be shared the caller's connection does all the round's work.
  void begin(Db& db);
  // Queues work for the round; the readers start on it at once.
  void add(Work work);
  // Queues the count of `range_sql` (one row, one column; ?1 the match text, ?2 and ?3 the least
  // and greatest rowid of a part), in parts when the `hits` newest matches, reaching back to rowid
  // `last_hit`, suggest enough matches; else as one piece. `costly`: each match costs much to check.
  // Also asks for a fresh cut, in the background, when `db` changed since the last one.
  void add_count(Db& db, std::string range_sql, std::string match, std::int64_t hits, std::int64_t last_hit,
                 bool costly = false);
  // Whether add_count would count in parts (or, before the first cut, might): else the count is
  // one piece, often not worth a round.
  bool counts_in_parts(std::int64_t hits, std::int64_t last_hit) const;
  // Ends the round: `db` takes queued work until none is left, waits for the pieces readers took,
  // and does again what failed on them. Answers the count's total (0 without add_count). Throws what work
  // on `db` throws, after the readers are done.
  std::int64_t finish(Db& db);
  // Ends the round without the rest of its work (the caller failed): drops what is queued and
  // waits for what the readers are doing.
  void abandon() noexcept;

  // The parts' lower bounds after the first (rowids, ascending); empty before the first cut.
  // For tests: how the rows are cut now.
  std::vector<std::int64_t> cut() const;
  // For tests: how many counts were made in parts so far.
  std::int64_t split_counts() const;
  // For tests: how long a changed store waits for a fresh cut (kCutAgainAfter), so a test that
  // expects the stale cut to serve does not depend on how fast the machine is.
  void set_cut_again_after(std::chrono::steady_clock::duration after);

  // The parts a count is cut in on this machine: one per core, at most kMostParts. On 8 cores, 8
  // parts answered a page of 400 over 170,000 matches, with its total, in two thirds of the time
  // 4 took; each part's reader keeps a page cache of its own.
  static unsigned parts_for_this_machine();
  static constexpr unsigned kMostParts = 8;
  // A reader's page cache (KiB): each reads about its part's share of what one count reads.
  static constexpr std::int64_t kReaderCacheKib = 16000;
  // Rowids sampled for the cut: the rows divide evenly between two neighbours.
  static constexpr size_t kSamples = 96;
  // Fewer matches than this (estimated from how far back the page reaches) are counted as one piece.
  static constexpr std::int64_t kSplitFrom = 2000;
  // A changed store is cut again at most this often: the cut costs a read of every rowid.
  static constexpr std::chrono::seconds kCutAgainAfter{60};

 private:
  void run(size_t index);
  void start_readers();                                                              // REQUIRES: lock_
  size_t part_start(size_t part) const;                                              // in samples, 0 to kSamples
  std::pair<std::int64_t, std::int64_t> rows_between(size_t from, size_t to) const;  // REQUIRES: lock_
  bool many(std::int64_t hits, std::int64_t last_hit) const;                         // REQUIRES: lock_
  void end_round(std::unique_lock<std::mutex>& guard);                               // waits for the readers at work
  bool halves_join() const { return joining_ > parts_ - 1; }  // the round's readers: also those of halves

  Opener open_;
  const unsigned parts_;
  const std::int64_t split_from_;
  const bool halve_costly_;
  mutable std::mutex lock_;
  std::condition_variable wake_;  // readers: work or the cut is wanted, or stopping
  // The readers only a costly count needs: woken for one only, so as not to slow the others.
  std::condition_variable wake_halves_;
  std::condition_variable done_;  // caller: a reader put work down
  std::vector<std::thread> readers_;
  bool stopping_ = false;
  bool broken_ = false;                // a reader could not open its connection: every count is one piece
  bool cut_wanted_ = false;            // reader 0 cuts when no work waits
  std::vector<std::int64_t> samples_;  // kSamples - 1 rowids, ascending; empty: not cut yet
  std::int64_t rows_ = 0;              // rows at the cut, and the greatest rowid
  std::int64_t top_ = 0;
  std::pair<std::int64_t, std::int64_t> cut_version_{-1, -1};  // the store's version the cut was asked at
  std::chrono::steady_clock::time_point cut_at_{};
  std::chrono::steady_clock::duration cut_again_after_ = kCutAgainAfter;
  std::int64_t split_counts_ = 0;
  // The round under way.
  std::uint64_t round_ = 0;
  bool sharing_ = false;  // the readers may join the round
  size_t joining_ = 0;    // readers 0 to joining_ - 1 may
  // The caller's; none when its log is empty. A reader still opening it when the round ends holds
  // it until it is done.
  std::shared_ptr<sqlite3_snapshot> snapshot_;
  // A piece of work, and the reader that counts its part of the rows every time (its page cache
  // holds them), or kAnyone.
  struct Piece {
    Work work;
    int reader;
  };
  static constexpr int kAnyone = -1;
  std::deque<Piece>::iterator next_for_caller();            // REQUIRES: lock_
  std::deque<Piece>::iterator next_for_reader(int reader);  // REQUIRES: lock_
  std::deque<Piece> queue_;
  std::vector<std::uint64_t> sat_out_;  // each reader's last round it could not join
  std::vector<Work> failed_;            // failed on a reader: the caller's connection does it again
  int working_ = 0;                     // readers doing the round's work
  std::vector<std::int64_t> counts_;
};

}  // namespace qs
