#include "shell/draft_stash.hpp"

namespace qs {

void DraftStash::put(std::string key, nlohmann::json value) {
  while (entries_.size() >= kLimit) entries_.pop_front();
  entries_.emplace_back(std::move(key), std::move(value));
}

std::optional<nlohmann::json> DraftStash::take(const std::string& key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != key) continue;
    nlohmann::json value = std::move(it->second);
    entries_.erase(it);
    return value;
  }
  return std::nullopt;
}

}  // namespace qs
