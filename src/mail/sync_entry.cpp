#include "mail/sync_entry.hpp"

#include "mail/change_frame.hpp"

namespace qs {

void sync_now_in_scope(SyncWorkers& workers, const Scope& scope) {
  if (scope.is_all()) {
    auto w = workers.lock();
    for (auto& [account, worker] : *w) worker.sender.send(SyncRequest::Full);
    return;
  }
  for (std::int64_t account : scope.account_ids()) wake_sync(workers, account, SyncRequest::Full);
}

std::vector<nlohmann::json> get_sync_status_in_scope(SyncStatuses& statuses, const Scope& scope) {
  auto kept = statuses.lock();
  return filter_by_scope(scope, *kept);
}

}  // namespace qs
