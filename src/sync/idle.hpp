// The IDLE watcher: a second session per account, idling on the inbox, that wakes the account's
// sync worker with request 1 (inbox pass) at the end of every IDLE cycle, whether the server
// reported news or the cycle ran out. It never touches the store's mail, sets no status and emits
// nothing. After any failure it drops its session, pauses and reconnects from the start; it ends
// when it sees the worker's stop flag (a stop cuts its connection, so a cycle ends at once; a pause
// within a second), when the account is archive-only, or when the worker has ended.
//
// Runs on its own thread "qs-idle-{id}", started once by the account's worker; shares only the stop
// flag and a sending end of the worker's channel with it.
#pragma once

#include <cstdint>
#include <memory>

#include "sync/context.hpp"
#include "sync/timings.hpp"
#include "util/channel.hpp"

namespace qs {

// The thread body. `worker` is a sending end of the worker's request channel.
void idle_watcher(std::shared_ptr<SyncContext> ctx, std::int64_t account_id, Sender<SyncRequest> worker,
                  std::shared_ptr<StopSignal> stop, SyncTimings timings);

}  // namespace qs
