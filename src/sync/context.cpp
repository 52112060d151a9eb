#include "sync/context.hpp"

namespace qs {

std::shared_ptr<std::mutex> SyncContext::replay_lock(std::int64_t account_id) {
  std::lock_guard l(replay_locks_mutex_);
  auto& slot = replay_locks_[account_id];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void wake_sync(SyncWorkers& workers, std::int64_t account_id, SyncRequest request) {
  auto w = workers.lock();
  auto it = w->find(account_id);
  if (it != w->end()) it->second.sender.send(request);
}

}  // namespace qs
