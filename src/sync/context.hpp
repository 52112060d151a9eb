// What the sync workers, their IDLE watchers and the attachment indexer share with the rest of the
// program: the database path, the event sink, the kept sync statuses, the worker registry and
// the indexer's wake-up channel. One instance per process, shared by reference; each member with a
// lock has its own, and no two of them are held together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "store/indexer.hpp"
#include "sync/stop_signal.hpp"
#include "sync/timings.hpp"
#include "util/channel.hpp"
#include "util/event_sink.hpp"
#include "util/guarded.hpp"

namespace qs {

// What a worker is asked to do next.
enum class SyncRequest : std::uint8_t { Full = 0, Inbox = 1, Changes = 2, Stop = 3 };

struct SyncWorkerHandle {
  Sender<SyncRequest> sender;
  std::shared_ptr<StopSignal> stop;
};

using SyncWorkers = Guarded<std::unordered_map<std::int64_t, SyncWorkerHandle>>;
// The latest "sync-status" payload of every account.
using SyncStatuses = Guarded<std::map<std::int64_t, nlohmann::json>>;
using IndexerWake = Guarded<std::optional<Sender<Wake>>>;

struct SyncContext {
  std::filesystem::path db_path;
  std::filesystem::path data_dir;
  std::shared_ptr<const EventSink> events;
  // Behind its own lock: reporting a status changes nothing else of the context.
  mutable SyncStatuses statuses;
  SyncWorkers workers;
  IndexerWake indexer_wake;

  // One lock per account held while its queued changes are replayed, so a restarted worker
  // never replays side by side with the one it replaced.
  std::shared_ptr<std::mutex> replay_lock(std::int64_t account_id);

  void emit(const std::string& name, const nlohmann::json& payload) const {
    if (events) events->emit(name, payload);
  }

 private:
  std::mutex replay_locks_mutex_;
  std::unordered_map<std::int64_t, std::shared_ptr<std::mutex>> replay_locks_;
};

// ---- The worker registry (workers.cpp). Any thread; each call holds the registry's lock only for
// its map operation and a non-blocking send, and never together with the statuses' lock.

// Queues a request for the account's worker; an account without a worker is skipped silently.
void wake_sync(SyncWorkers& workers, std::int64_t account_id, SyncRequest request);

// Stops the account's running worker, if any, and starts a new one on the thread "qs-sync-{id}"
// (never joined). The new worker does not wait for the old one: the old ends after its current
// pass step, and the two never replay queued changes at the same time.
void start_sync_worker(const std::shared_ptr<SyncContext>& ctx, std::int64_t account_id,
                       const SyncTimings& timings = {});

// Tells the account's worker (and its IDLE watcher) to end, cutting their connections short, and
// forgets it and the account's kept status. Does not wait for the thread.
void stop_sync_worker(SyncContext& ctx, std::int64_t account_id);

}  // namespace qs
