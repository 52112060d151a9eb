// The sync worker: one thread per account that owns a store connection and, between passes, an
// open IMAP session; runs one pass at a time, reports "idle" or "error" after it, and otherwise
// waits on its one-byte request channel (30 s after an error, 300 s on a server with IDLE, 90 s
// without; a wait that runs out asks for a full pass). Requests queued during a pass or a wait merge
// into one pass: stop first, then full, inbox, changes. The registry operations that start, stop
// and wake workers are declared in context.hpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sync/context.hpp"
#include "sync/pass.hpp"
#include "sync/timings.hpp"
#include "util/channel.hpp"

namespace qs {

// The pass a request asks for; nullopt for stop.
std::optional<PassMode> requested_mode(SyncRequest request);

// `mode` once one more queued request is taken; nullopt for stop. A full pass stays full, an
// inbox pass beats a changes pass.
std::optional<PassMode> merge_queued(PassMode mode, SyncRequest request);

// The pass after a wait: `first` the request the wait ended with (nullopt: it ran out), then what
// was queued behind it. nullopt: the worker ends.
std::optional<PassMode> next_pass_mode(std::optional<SyncRequest> first, const std::vector<SyncRequest>& queued);

// The thread body. `for_watcher` is a second sending end of the worker's own channel, kept to hand
// to its IDLE watcher; `stop` is shared with the registry and the watcher.
void sync_worker_loop(std::shared_ptr<SyncContext> ctx, std::int64_t account_id, Receiver<SyncRequest> requests,
                      Sender<SyncRequest> for_watcher, std::shared_ptr<StopSignal> stop, SyncTimings timings);

}  // namespace qs
