#include "sync/status.hpp"

#include <algorithm>

namespace qs {

nlohmann::json sync_status_payload(std::int64_t account_id, const std::string& state, const std::string& text) {
  // nlohmann::json keeps members by name, which is also the order events use.
  return nlohmann::json{{"account_id", account_id}, {"state", state}, {"text", text}};
}

void set_sync_status(const SyncContext& ctx, std::int64_t account_id, const std::string& state,
                     const std::string& text) {
  nlohmann::json status = sync_status_payload(account_id, state, text);
  try {
    (*ctx.statuses.lock())[account_id] = status;
  } catch (const std::exception&) {
    // Out of memory while keeping it: the event still tells the windows.
  }
  ctx.emit("sync-status", status);
}

void forget_sync_status(const SyncContext& ctx, std::int64_t account_id) { ctx.statuses.lock()->erase(account_id); }

std::vector<nlohmann::json> kept_sync_statuses(const SyncContext& ctx, const std::vector<std::int64_t>* accounts) {
  std::vector<nlohmann::json> out;
  auto kept = ctx.statuses.lock();
  for (const auto& [id, status] : *kept) {
    if (accounts && std::find(accounts->begin(), accounts->end(), id) == accounts->end()) continue;
    out.push_back(status);
  }
  return out;
}

}  // namespace qs
