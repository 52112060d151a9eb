// The drafts handed from one window to another (a half-written message moved into a compose window
// of its own): JSON values by one-time key, in memory only. It holds at most kLimit entries; a value
// that arrives when it is full pushes out the oldest ones, so the drafts stashed last, whose windows
// may still be opening, are kept.
//
// Thread rules: not locked itself; AppState keeps it behind a lock of its own. Does not throw
// (beyond allocation).
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace qs {

class DraftStash {
 public:
  static constexpr std::size_t kLimit = 16;

  // Stores `value` under `key` (a new key the caller made), pushing out the oldest entries first
  // when kLimit are held.
  void put(std::string key, nlohmann::json value);
  // Removes and answers the value under `key`; nullopt when there is none (never stored, taken
  // already, or pushed out).
  std::optional<nlohmann::json> take(const std::string& key);
  std::size_t size() const { return entries_.size(); }

 private:
  std::deque<std::pair<std::string, nlohmann::json>> entries_;  // oldest first
};

}  // namespace qs
