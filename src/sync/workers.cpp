#include "sync/workers.hpp"

#include <string>

#include "content/reader/pool.hpp"
#include "store/accounts.hpp"
#include "store/checkpoint.hpp"
#include "store/db.hpp"
#include "sync/idle.hpp"
#include "sync/named_thread.hpp"
#include "sync/session_helpers.hpp"
#include "sync/status.hpp"
#include "sync/texts.hpp"

namespace qs {

std::optional<PassMode> requested_mode(SyncRequest request) {
  switch (request) {
    case SyncRequest::Stop: return std::nullopt;
    case SyncRequest::Inbox: return PassMode::Inbox;
    case SyncRequest::Changes: return PassMode::Changes;
    case SyncRequest::Full: break;
  }
  return PassMode::Full;
}

std::optional<PassMode> merge_queued(PassMode mode, SyncRequest request) {
  std::optional<PassMode> asked = requested_mode(request);
  if (!asked) return std::nullopt;
  if (*asked == PassMode::Full) return PassMode::Full;
  if (*asked == PassMode::Inbox && mode == PassMode::Changes) return PassMode::Inbox;
  return mode;
}

std::optional<PassMode> next_pass_mode(std::optional<SyncRequest> first, const std::vector<SyncRequest>& queued) {
  std::optional<PassMode> mode = first ? requested_mode(*first) : PassMode::Full;
  for (SyncRequest r : queued) {
    if (!mode) break;
    mode = merge_queued(*mode, r);
  }
  return mode;
}

namespace {

struct PassOutcome {
  bool stopped = false;
  std::optional<std::string> error;
  bool reader_unavailable = false;  // the error: no reader could be had
};

PassOutcome run_pass(SyncContext& ctx, Db& db, std::int64_t account_id, std::optional<ImapSession>& slot, PassMode mode,
                     StopSignal& stop) {
  try {
    sync_account(ctx, db, account_id, slot, mode, &stop);
    return {};
  } catch (const SyncStopped&) {
    return PassOutcome{true, std::nullopt};
  } catch (const ReaderUnavailable& e) {
    return PassOutcome{false, error_text(e), true};
  } catch (const std::exception& e) {
    return PassOutcome{false, error_text(e)};
  }
}

bool account_is_gone(Db& db, std::int64_t account_id) {
  try {
    return !load_account(db, account_id).has_value();
  } catch (const std::exception&) {
    return false;  // a failing lookup is no proof
  }
}

}  // namespace

void sync_worker_loop(std::shared_ptr<SyncContext> ctx, std::int64_t account_id, Receiver<SyncRequest> requests,
                      Sender<SyncRequest> for_watcher, std::shared_ptr<StopSignal> stop, SyncTimings timings) {
  BackgroundCheckpoint checkpoint(ctx->db_path);  // outlives `db`
  Db db;
  try {
    db = open_database(ctx->db_path, kWorkerCacheKib);
    checkpoint.take_over(db);
  } catch (const std::exception& e) {
    set_sync_status(*ctx, account_id, sync_texts::kStateError, sync_texts::kDatabasePrefix + error_text(e));
    return;
  }
  std::optional<ImapSession> slot;
  PassMode mode = PassMode::Full;
  bool first_pass = true;
  bool watcher_started = false;

  for (;;) {
    if (stop->is_set()) break;
    const PassMode pass_mode = first_pass ? PassMode::Full : mode;
    const bool had_session = slot.has_value();
    PassOutcome outcome = run_pass(*ctx, db, account_id, slot, pass_mode, *stop);
    // A session kept from an earlier pass may have been dropped by the server while we waited:
    // one more try at once on a new connection, and only its result counts. A missing reader is
    // no fault of the session, and a new one would fetch the same messages for nothing.
    if (outcome.error && !outcome.reader_unavailable && had_session && !stop->is_set()) {
      slot.reset();
      outcome = run_pass(*ctx, db, account_id, slot, pass_mode, *stop);
    }
    // A stop cuts the connection short; the failure that leaves behind is no error of the pass.
    if (outcome.stopped || (outcome.error && stop->is_set())) break;

    std::chrono::milliseconds wait;
    if (outcome.error) {
      slot.reset();  // the next pass connects anew
      if (account_is_gone(db, account_id)) break;
      set_sync_status(*ctx, account_id, sync_texts::kStateError, *outcome.error);
      wait = timings.after_error;
    } else {
      set_sync_status(*ctx, account_id, sync_texts::kStateIdle, "");
      const bool idle = slot && slot->idle;
      if (idle && !watcher_started) {
        spawn_named_thread("qs-idle-" + std::to_string(account_id),
                           [ctx, account_id, sender = for_watcher, stop, timings] {
                             idle_watcher(ctx, account_id, sender, stop, timings);
                           });
        watcher_started = true;
      }
      wait = idle ? timings.with_idle : timings.without_idle;
      first_pass = false;
    }

    Receiver<SyncRequest>::Status status;
    std::optional<SyncRequest> first = requests.recv_for(wait, &status);
    if (!first && status == Receiver<SyncRequest>::Status::Closed) break;
    std::vector<SyncRequest> queued;
    while (std::optional<SyncRequest> more = requests.try_recv()) queued.push_back(*more);
    std::optional<PassMode> next = next_pass_mode(first, queued);
    if (!next) break;
    mode = *next;
  }

  if (slot) {
    try {
      // A server gone silent while the worker waited must not hold up its end.
      slot->client.set_command_time_limit(kLogoutTimeLimit);
      slot->client.logout();
    } catch (const std::exception&) {
    }
    slot.reset();
  }
}

void start_sync_worker(const std::shared_ptr<SyncContext>& ctx, std::int64_t account_id, const SyncTimings& timings) {
  stop_sync_worker(*ctx, account_id);
  auto [sender, receiver] = make_channel<SyncRequest>();
  auto stop = std::make_shared<StopSignal>();
  // std::function wants a copyable body; the receiver travels in a box.
  auto box = std::make_shared<Receiver<SyncRequest>>(std::move(receiver));
  spawn_named_thread("qs-sync-" + std::to_string(account_id),
                     [ctx, account_id, box, second = sender, stop, timings]() mutable {
                       sync_worker_loop(ctx, account_id, std::move(*box), std::move(second), stop, timings);
                     });
  auto workers = ctx->workers.lock();
  auto [it, inserted] = workers->try_emplace(account_id, SyncWorkerHandle{sender, stop});
  if (!inserted) {
    // Another start raced us: its worker must end too, or two would run for good.
    it->second.stop->set();
    it->second.sender.send(SyncRequest::Stop);
    it->second = SyncWorkerHandle{sender, stop};
  }
}

void stop_sync_worker(SyncContext& ctx, std::int64_t account_id) {
  {
    auto workers = ctx.workers.lock();
    auto it = workers->find(account_id);
    if (it != workers->end()) {
      it->second.stop->set();
      it->second.sender.send(SyncRequest::Stop);
      workers->erase(it);
    }
  }
  forget_sync_status(ctx, account_id);
}

}  // namespace qs
