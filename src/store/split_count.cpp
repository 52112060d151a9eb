#include "store/split_count.hpp"

#include <pthread.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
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

}  // namespace

SplitCount::SplitCount(Opener open, unsigned parts, std::int64_t split_from)
    : open_(std::move(open)), parts_(std::max(parts, 1u)), split_from_(split_from) {}

SplitCount::~SplitCount() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (Reader& r : readers_) {
    if (r.thread.joinable()) r.thread.join();
  }
}

std::vector<std::int64_t> SplitCount::cut() const {
  std::lock_guard guard(lock_);
  std::vector<std::int64_t> lows;
  for (size_t part = 1; part < parts_ && !samples_.empty(); ++part) lows.push_back(bounds(part).first);
  return lows;
}

std::int64_t SplitCount::split_counts() const {
  std::lock_guard guard(lock_);
  return split_counts_;
}

std::pair<std::int64_t, std::int64_t> SplitCount::bounds(size_t part) const {
  // The caller's connection reads the rows of the page besides its part: its part is half the others'.
  auto lower = [&](size_t p) { return samples_[p * 2 * kSamples / (2 * parts_ - 1) - 1]; };
  const std::int64_t lo = part == 0 ? kLeast : lower(part);
  if (part + 1 == parts_) return {lo, kGreatest};
  const std::int64_t next = lower(part + 1);
  if (next == kLeast) return {1, 0};  // empty: the next part starts at the least rowid
  return {lo, next - 1};
}

bool SplitCount::start(Db& db, std::string range_sql, std::string match, std::int64_t hits, std::int64_t last_hit) {
  if (parts_ < 2) return false;
  const auto version = store_version(db);
  const auto now = std::chrono::steady_clock::now();
  std::unique_lock guard(lock_);
  if (readers_.empty()) {
    readers_.resize(parts_ - 1);
    for (size_t i = 0; i < readers_.size(); ++i) {
      try {
        readers_[i].thread = std::thread([this, i] { run(i); });
      } catch (const std::system_error&) {
        broken_ = true;  // the threads that did start idle until the destructor
        break;
      }
    }
  }
  if (broken_) return false;
  const bool busy = cutting_ || cut_wanted_ ||
                    std::any_of(readers_.begin(), readers_.end(), [](const Reader& r) { return r.counting; });
  if (busy) return false;
  const bool never_cut = cut_at_ == std::chrono::steady_clock::time_point{};
  if (never_cut || (version != cut_version_ && now - cut_at_ >= kCutAgainAfter)) {
    // Reader 0 cuts in the background; until then (or while it does) the old cut serves.
    cut_version_ = version;
    cut_at_ = now;
    cut_wanted_ = true;
    wake_.notify_all();
    return false;
  }
  if (samples_.empty()) return false;
  // How many matches the page suggests: it reaches back over the rows after `above` samples.
  const auto above =
      static_cast<std::int64_t>(samples_.end() - std::lower_bound(samples_.begin(), samples_.end(), last_hit));
  if (hits * static_cast<std::int64_t>(kSamples) / (above + 1) < split_from_) return false;
  sql_ = std::move(range_sql);
  match_ = std::move(match);
  newest_ = Newest::kWaiting;
  newest_got_.reset();
  for (Reader& r : readers_) {
    r.counting = true;
    r.failed = false;
    r.got = 0;
  }
  guard.unlock();
  wake_.notify_all();
  return true;
}

std::int64_t SplitCount::finish(Db& db) {
  std::unique_lock guard(lock_);
  const auto newest = bounds(parts_ - 1);
  const std::string sql = sql_, match = match_;
  const bool mine = newest_ == Newest::kWaiting;
  if (mine) newest_ = Newest::kCaller;
  guard.unlock();
  std::int64_t total = 0;
  std::exception_ptr error;
  try {
    if (mine) total = count_range(db, sql, match, newest.first, newest.second);
  } catch (...) {
    error = std::current_exception();
  }
  guard.lock();
  done_.wait(guard, [&] {
    return std::none_of(readers_.begin(), readers_.end(), [](const Reader& r) { return r.counting; });
  });
  std::vector<std::pair<std::int64_t, std::int64_t>> left;
  if (!mine) {
    if (newest_got_) {
      total += *newest_got_;
    } else {
      left.push_back(newest);
    }
  }
  for (size_t i = 0; i < readers_.size(); ++i) {
    if (readers_[i].failed) {
      left.push_back(bounds(i));
    } else {
      total += readers_[i].got;
    }
  }
  ++split_counts_;
  guard.unlock();
  if (error) std::rethrow_exception(error);
  for (const auto& [lo, hi] : left) total += count_range(db, sql, match, lo, hi);
  return total;
}

void SplitCount::run(size_t index) {
  pthread_setname_np(pthread_self(), "qs-count");
  Db db;
  std::unique_lock guard(lock_);
  for (;;) {
    Reader& me = readers_[index];
    wake_.wait(guard, [&] { return stopping_ || me.counting || (index == 0 && cut_wanted_); });
    if (stopping_) return;
    const bool cut = !me.counting;
    if (cut) {
      cut_wanted_ = false;
      cutting_ = true;
    }
    const auto range = cut ? std::pair<std::int64_t, std::int64_t>{} : bounds(index);
    const std::string sql = cut ? std::string() : sql_, match = cut ? std::string() : match_;
    guard.unlock();
    bool ok = false;
    std::int64_t got = 0;
    std::vector<std::int64_t> samples;
    try {
      if (!db) db = open_();
      if (cut) {
        // Every rowid once, in order; the samples divide them evenly.
        std::vector<std::int64_t> rowids;
        Stmt st = db.prepare("SELECT id FROM msg_fts_docsize ORDER BY id");
        while (st.step()) rowids.push_back(st.get_i64(0));
        for (size_t k = 1; k < kSamples && !rowids.empty(); ++k)
          samples.push_back(rowids[k * rowids.size() / kSamples]);
      } else {
        got = count_range(db, sql, match, range.first, range.second);
      }
      ok = true;
    } catch (const std::exception&) {
      // The caller's connection counts this part instead; a reader that cannot open stays out.
    }
    guard.lock();
    if (!db) broken_ = true;
    if (cut) {
      cutting_ = false;
      if (ok) samples_ = std::move(samples);
    } else {
      me.failed = !ok;
      me.got = got;
      // The caller's part too, when the caller has not begun it (it is still making the page).
      if (ok && newest_ == Newest::kWaiting) {
        newest_ = Newest::kReader;
        const auto newest = bounds(parts_ - 1);
        guard.unlock();
        std::optional<std::int64_t> n;
        try {
          n = count_range(db, sql, match, newest.first, newest.second);
        } catch (const std::exception&) {
          // The caller counts it.
        }
        guard.lock();
        newest_got_ = n;
      }
      me.counting = false;
    }
    done_.notify_all();
  }
}

}  // namespace qs
