#include "store/split_count.hpp"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <numeric>
#include <system_error>

#include "store/texts.hpp"
#include "util/app_error.hpp"

namespace qs {

namespace {

constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kGreatest = std::numeric_limits<std::int64_t>::max();

std::int64_t count_range(Db& db, const std::string& sql, const std::string& match, std::int64_t lo, std::int64_t hi) {
  if (lo > hi) return 0;
  Stmt& st = db.cached(sql);
  ResetOnExit reset{st};
  st.bind(1, match).bind(2, lo).bind(3, hi);
  if (!st.step()) throw AppError(std::string(store_texts::kNoRows));
  return st.get_i64(0);
}

// What tells a connection that the store changed: other connections' commits, and its own.
std::pair<std::int64_t, std::int64_t> store_version(Db& db) {
  return {db.data_version(), sqlite3_total_changes64(db.raw())};
}

// Ends the reader's read transaction, if one is open.
void end_read(Db& db) {
  if (db && !sqlite3_get_autocommit(db.raw())) db.exec_batch("COMMIT");
}

// A read transaction on the caller's state: its snapshot, or with none (its log was empty) the
// database file, which no checkpoint can change while the caller reads it. False when the store
// no longer has that state.
bool read_snapshot(Db& db, sqlite3_snapshot* snapshot) {
  end_read(db);
  db.exec_batch("BEGIN");
  if (snapshot) {
    if (sqlite3_snapshot_open(db.raw(), "main", snapshot) == SQLITE_OK) return true;
  } else {
    sqlite3_snapshot* mine = nullptr;
    if (sqlite3_snapshot_get(db.raw(), "main", &mine) != SQLITE_OK) return true;  // an empty log here too
    sqlite3_snapshot_free(mine);
  }
  db.exec_batch("COMMIT");
  return false;
}

}  // namespace

unsigned SplitCount::parts_for_this_machine() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMostParts);
}

SplitCount::SplitCount(Opener open, unsigned parts, std::int64_t split_from, std::optional<bool> halve_costly)
    : open_(std::move(open)),
      parts_(std::max(parts, 1u)),
      split_from_(split_from),
      halve_costly_(halve_costly.value_or(std::thread::hardware_concurrency() >= 2 * parts_)) {}

SplitCount::~SplitCount() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  wake_halves_.notify_all();
  for (std::thread& t : readers_) {
    if (t.joinable()) t.join();
  }
}

std::vector<std::int64_t> SplitCount::cut() const {
  std::lock_guard guard(lock_);
  std::vector<std::int64_t> lows;
  for (size_t part = 1; part < parts_ && !samples_.empty(); ++part) lows.push_back(samples_[part_start(part) - 1]);
  return lows;
}

std::int64_t SplitCount::split_counts() const {
  std::lock_guard guard(lock_);
  return split_counts_;
}

void SplitCount::set_cut_again_after(std::chrono::steady_clock::duration after) {
  std::lock_guard guard(lock_);
  cut_again_after_ = after;
}

size_t SplitCount::part_start(size_t part) const {
  // The newest part is half the others': queued last, it evens out the end of the round.
  return part >= parts_ ? kSamples : part * 2 * kSamples / (2 * parts_ - 1);
}

std::pair<std::int64_t, std::int64_t> SplitCount::rows_between(size_t from, size_t to) const {
  const std::int64_t lo = from == 0 ? kLeast : samples_[from - 1];
  if (to == kSamples) return {lo, kGreatest};
  const std::int64_t next = samples_[to - 1];
  if (next == kLeast) return {1, 0};  // empty: the next part starts at the least rowid
  return {lo, next - 1};
}

void SplitCount::start_readers() {
  if (!readers_.empty() || parts_ < 2) return;
  const size_t readers = halve_costly_ ? 2 * parts_ - 1 : parts_ - 1;
  readers_.reserve(readers);
  sat_out_.assign(readers, 0);
  for (size_t i = 0; i < readers; ++i) {
    try {
      readers_.emplace_back([this, i] { run(i); });
    } catch (const std::system_error&) {
      broken_ = true;  // the threads that did start idle until the destructor
      break;
    }
  }
}

void SplitCount::begin(Db& db) {
  std::lock_guard guard(lock_);
  start_readers();
  ++round_;
  counts_.clear();
  sharing_ = !readers_.empty() && !broken_;
  joining_ = std::min<size_t>(readers_.size(), parts_ - 1);
  // No snapshot when the log is empty: the readers then check that theirs is empty too.
  sqlite3_snapshot* snapshot = nullptr;
  if (sharing_ && sqlite3_snapshot_get(db.raw(), "main", &snapshot) == SQLITE_OK) {
    snapshot_.reset(snapshot, sqlite3_snapshot_free);
  }
}

void SplitCount::add(Work work) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back({std::move(work), kAnyone});
  }
  wake_.notify_all();
}

void SplitCount::add_count(Db& db, std::string range_sql, std::string match, std::int64_t hits, std::int64_t last_hit,
                           bool costly) {
  const auto version = store_version(db);
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock guard(lock_);
  const bool never_cut = cut_at_ == std::chrono::steady_clock::time_point{};
  if (parts_ > 1 && !broken_ && (never_cut || (version != cut_version_ && now - cut_at_ >= cut_again_after_))) {
    // Reader 0 cuts in the background; until then (or while it does) the old cut serves.
    cut_version_ = version;
    cut_at_ = now;
    cut_wanted_ = true;
  }
  // The rows of each piece and the reader that counts them every time (its page cache holds them).
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, int>> pieces = {{{kLeast, kGreatest}, kAnyone}};
  if (!samples_.empty() && many(hits, last_hit)) {
    pieces.clear();
    const bool halves = costly && halve_costly_ && readers_.size() == 2 * parts_ - 1;
    const int last = static_cast<int>(parts_ - 1);
    for (int part = 0; part <= last; ++part) {
      // Reader i counts part i; the newest, smallest part is anyone's. Halved, reader i keeps the
      // first half of part i, and readers from parts - 1 on count the rest but the newest quarter.
      const size_t from = part_start(part), to = part_start(part + 1);
      if (!halves) {
        pieces.push_back({rows_between(from, to), part < last ? part : kAnyone});
        continue;
      }
      const size_t middle = (from + to) / 2;
      pieces.push_back({rows_between(from, middle), part < last ? part : 2 * last});
      pieces.push_back({rows_between(middle, to), part < last ? last + part : kAnyone});
    }
    if (halves) joining_ = readers_.size();
    ++split_counts_;
  }
  counts_.assign(pieces.size(), 0);
  auto sql = std::make_shared<const std::string>(std::move(range_sql));
  auto text = std::make_shared<const std::string>(std::move(match));
  for (size_t i = 0; i < pieces.size(); ++i) {
    queue_.push_back({[this, i, sql, text, range = pieces[i].first](Db& on) {
                        counts_[i] = count_range(on, *sql, *text, range.first, range.second);
                      },
                      pieces[i].second});
  }
  const bool wake_halves = halves_join();
  guard.unlock();
  wake_.notify_all();
  if (wake_halves) wake_halves_.notify_all();
}

bool SplitCount::many(std::int64_t hits, std::int64_t last_hit) const {
  if (parts_ < 2 || broken_) return false;
  if (samples_.empty()) return true;  // not known before the cut
  // How many matches the page suggests: it reaches back over the gaps after `above` samples, and
  // over part of the gap before them (by rowid, as if the rowids were dense), and over its own hits
  // at least.
  const auto at = std::lower_bound(samples_.begin(), samples_.end(), last_hit);
  const auto above = static_cast<double>(samples_.end() - at);
  double part_gap = 1;
  if (at != samples_.begin()) {
    const double lower = static_cast<double>(at[-1]);
    const double upper = static_cast<double>(at == samples_.end() ? top_ : *at);
    if (upper > lower) part_gap = std::clamp((upper - static_cast<double>(last_hit) + 1) / (upper - lower), 0.0, 1.0);
  }
  const double gaps = std::max(above + part_gap, static_cast<double>(hits) * kSamples / static_cast<double>(rows_));
  return static_cast<double>(hits) * kSamples / gaps >= static_cast<double>(split_from_);
}

bool SplitCount::counts_in_parts(std::int64_t hits, std::int64_t last_hit) const {
  std::lock_guard guard(lock_);
  return many(hits, last_hit);
}

void SplitCount::end_round(std::unique_lock<std::mutex>& guard) {
  sharing_ = false;  // a reader still opening the snapshot finds the round over
  snapshot_.reset();
  done_.wait(guard, [&] { return working_ == 0; });
  wake_.notify_all();  // the readers end their read transactions
  if (halves_join()) wake_halves_.notify_all();
}

std::int64_t SplitCount::finish(Db& db) {
  std::unique_lock guard(lock_);
  std::exception_ptr error;
  while (!queue_.empty() && !error) {
    const auto next = next_for_caller();
    Work work = std::move(next->work);
    queue_.erase(next);
    guard.unlock();
    try {
      work(db);
    } catch (...) {
      error = std::current_exception();
    }
    guard.lock();
  }
  queue_.clear();
  end_round(guard);
  std::vector<Work> again = std::move(failed_);
  failed_.clear();
  guard.unlock();
  if (error) std::rethrow_exception(error);
  for (Work& work : again) work(db);
  return std::accumulate(counts_.begin(), counts_.end(), std::int64_t{0});
}

std::deque<SplitCount::Piece>::iterator SplitCount::next_for_caller() {
  // The end of the queue first: the small pieces, while the readers take the large ones. A part
  // left for a reader that has not taken it yet is the caller's then: that reader is late.
  for (auto it = queue_.rbegin(); it != queue_.rend(); ++it) {
    if (it->reader == kAnyone) return std::prev(it.base());
  }
  return std::prev(queue_.end());
}

std::deque<SplitCount::Piece>::iterator SplitCount::next_for_reader(int reader) {
  const auto own = std::find_if(queue_.begin(), queue_.end(), [&](const Piece& p) { return p.reader == reader; });
  if (own != queue_.end()) return own;
  return std::find_if(queue_.begin(), queue_.end(), [](const Piece& p) { return p.reader == kAnyone; });
}

void SplitCount::abandon() noexcept {
  std::unique_lock guard(lock_);
  queue_.clear();
  end_round(guard);
  failed_.clear();
}

void SplitCount::run(size_t index) {
  pthread_setname_np(pthread_self(), "qs-count");
  Db db;
  std::uint64_t read_round = 0;  // the round whose snapshot the open read transaction holds
  std::unique_lock guard(lock_);
  for (;;) {
    const auto has_work = [&] {
      return sharing_ && index < joining_ && sat_out_[index] != round_ &&
             next_for_reader(static_cast<int>(index)) != queue_.end();
    };
    (index + 1 < parts_ ? wake_ : wake_halves_).wait(guard, [&] {
      // A read is ended once its round has no work left or is over (a reader that joined late).
      return stopping_ || has_work() || (read_round != 0 && (queue_.empty() || read_round != round_)) ||
             (index == 0 && cut_wanted_);
    });
    if (stopping_) return;
    if (has_work() && read_round != round_) {
      // Joins the round: its snapshot first. The caller does not wait for this; should the round
      // end meanwhile, the next turn of the loop ends the read.
      std::shared_ptr<sqlite3_snapshot> snapshot = snapshot_;
      const std::uint64_t round = round_;
      guard.unlock();
      bool ok = false;
      try {
        if (!db) db = open_();
        ok = read_snapshot(db, snapshot.get());
      } catch (const std::exception&) {
        // Sits the round out.
      }
      snapshot.reset();
      guard.lock();
      if (!db) {
        broken_ = true;  // from now on the caller's connection does all the work
        return;
      }
      if (ok) {
        read_round = round;
      } else {
        read_round = 0;
        sat_out_[index] = round;
      }
      continue;
    }
    if (has_work()) {
      const auto next = next_for_reader(static_cast<int>(index));
      Work work = std::move(next->work);
      queue_.erase(next);
      ++working_;
      guard.unlock();
      bool ok = true;
      try {
        work(db);
      } catch (const std::exception&) {
        ok = false;
      }
      guard.lock();
      if (!ok) failed_.push_back(std::move(work));
      --working_;
      done_.notify_all();
      continue;
    }
    if (read_round != 0) {
      // Nothing left: lets the store move on past the snapshot.
      read_round = 0;
      guard.unlock();
      try {
        end_read(db);
      } catch (const std::exception&) {
        db = Db();  // reopened at the next round
      }
      guard.lock();
      continue;
    }
    if (index == 0 && cut_wanted_) {
      cut_wanted_ = false;
      guard.unlock();
      std::vector<std::int64_t> samples;
      std::int64_t rows = 0, top = 0;
      bool ok = false;
      try {
        if (!db) db = open_();
        // Every rowid once, in order; the samples divide them evenly.
        std::vector<std::int64_t> rowids;
        Stmt st = db.prepare("SELECT id FROM msg_fts_docsize ORDER BY id");
        while (st.step()) rowids.push_back(st.get_i64(0));
        for (size_t k = 1; k < kSamples && !rowids.empty(); ++k)
          samples.push_back(rowids[k * rowids.size() / kSamples]);
        rows = static_cast<std::int64_t>(rowids.size());
        top = rowids.empty() ? 0 : rowids.back();
        ok = true;
      } catch (const std::exception&) {
        // Asked again when the store changes.
      }
      guard.lock();
      if (!db) {
        broken_ = true;
        return;
      }
      if (ok) {
        samples_ = std::move(samples);
        rows_ = rows;
        top_ = top;
      }
    }
  }
}

}  // namespace qs
