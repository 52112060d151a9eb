// What each sync worker reports about its account: every report goes out at once as the event
// "sync-status" {account_id, state, text}, and the latest one of every account stays in the
// context's SyncStatuses, for windows opened later and for remote clients.
//
// Any thread. The map's lock is held only for one map operation, never while emitting and never
// together with the worker registry's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync/context.hpp"

namespace qs {

// The "sync-status" payload: exactly "account_id", "state" ("syncing", "idle" or "error") and
// "text" ("" with "idle", never null).
nlohmann::json sync_status_payload(std::int64_t account_id, const std::string& state, const std::string& text);

// Keeps the status as the account's latest, then emits it. Never fails.
void set_sync_status(const SyncContext& ctx, std::int64_t account_id, const std::string& state,
                     const std::string& text);

// Forgets the account's kept status (the account's worker was stopped).
void forget_sync_status(const SyncContext& ctx, std::int64_t account_id);

// Copies of the kept statuses of the given accounts (every account when `accounts` is null), by
// account id; accounts without a status are left out.
std::vector<nlohmann::json> kept_sync_statuses(const SyncContext& ctx, const std::vector<std::int64_t>* accounts);

}  // namespace qs
