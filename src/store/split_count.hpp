// Counting a full-text query's matches in parts of the rowid range at once: the caller's
// connection counts the newest part while reader connections of this object's own count the
// others, each on a thread of its own; a reader done with its part before the caller comes to
// count takes the newest part as well. The readers stay open between counts (a fresh connection
// starts with a cold page cache). The parts are cut where the full-text rows divide evenly; the
// first and the last part are open at their far ends, so however stale the cut, the parts cover
// every rowid once and their sum is the exact count.
//
// Thread rules: one count at a time (the searches hold the main connection's lock while they
// count); start() and finish() on the caller's connection's thread. The destructor waits for the
// readers. A reader that cannot open or count leaves its part to the caller's connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "store/sqlite.hpp"

namespace qs {

class SplitCount {
 public:
  // Opens one reader connection (keyed, with the full-text functions); called on the reader's thread.
  using Opener = std::function<Db()>;

  // `parts` counted at once, the caller's among them (readers: parts - 1, started at the first
  // count); `split_from`: the fewest matches worth splitting (kSplitFrom).
  SplitCount(Opener open, unsigned parts, std::int64_t split_from = kSplitFrom);
  ~SplitCount();
  SplitCount(const SplitCount&) = delete;
  SplitCount& operator=(const SplitCount&) = delete;

  // Starts counting `range_sql` (one row, one column; ?1 the match text, ?2 and ?3 the least and
  // greatest rowid of a part) in parts on the readers, for a query whose `hits` newest matches
  // reach back to rowid `last_hit`. False when the caller should count alone: no readers, no cut
  // yet, a reader still busy, or the matches thin out so early that one count is cheaper than the
  // hand-off. Also asks for a fresh cut, in the background, when `db` changed since the last one.
  bool start(Db& db, std::string range_sql, std::string match, std::int64_t hits, std::int64_t last_hit);

  // The count: `db` counts the newest part unless a reader already took it, then any part a
  // reader could not count, and the readers' parts are added. Throws what counting on `db` throws
  // (after the readers are done). REQUIRES: start() answered true and finish() was not called since.
  std::int64_t finish(Db& db);

  // The parts' lower bounds after the first (rowids, ascending); empty before the first cut.
  // For tests: how the rows are cut now.
  std::vector<std::int64_t> cut() const;
  // For tests: how many counts were made in parts so far.
  std::int64_t split_counts() const;

  // A reader's page cache (KiB): each reads about its part's share of what one count reads.
  static constexpr std::int64_t kReaderCacheKib = 16000;
  // Rowids sampled for the cut: the rows divide evenly between two neighbours.
  static constexpr size_t kSamples = 96;
  // Fewer matches than this (estimated from how far back the page reaches) are counted alone.
  static constexpr std::int64_t kSplitFrom = 2000;
  // A changed store is cut again at most this often: the cut costs a read of every rowid.
  static constexpr std::chrono::seconds kCutAgainAfter{60};

 private:
  struct Reader {
    std::thread thread;
    bool counting = false;  // its part is wanted or being counted
    bool failed = false;    // its part was not counted: the caller's connection counts it
    std::int64_t got = 0;
  };
  void run(size_t index);
  std::pair<std::int64_t, std::int64_t> bounds(size_t part) const;  // REQUIRES: lock_

  Opener open_;
  const unsigned parts_;
  const std::int64_t split_from_;
  mutable std::mutex lock_;
  std::condition_variable wake_;  // readers: a part or the cut is wanted, or stopping
  std::condition_variable done_;  // caller: a part is counted, or the cut is done
  std::vector<Reader> readers_;
  bool stopping_ = false;
  bool broken_ = false;      // a reader could not open its connection: every count is the caller's
  bool cut_wanted_ = false;  // reader 0 cuts after its part
  bool cutting_ = false;
  std::vector<std::int64_t> samples_;                          // kSamples - 1 rowids, ascending; empty: not cut yet
  std::pair<std::int64_t, std::int64_t> cut_version_{-1, -1};  // the store's version the cut was asked at
  std::chrono::steady_clock::time_point cut_at_{};
  std::int64_t split_counts_ = 0;
  // The count under way.
  std::string sql_;
  std::string match_;
  // Who counts the newest part: the caller when it comes to finish() first, else the first reader
  // done with its own part.
  enum class Newest { kWaiting, kCaller, kReader };
  Newest newest_ = Newest::kWaiting;
  std::optional<std::int64_t> newest_got_;  // the reader's count of it; none when it failed
};

}  // namespace qs
