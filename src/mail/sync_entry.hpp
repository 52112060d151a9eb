// The sync entry points of the mail operations: a full pass asked of the scope's workers, and the
// kept sync states of the scope's accounts.
//
// Thread rules: any thread. Each call takes one lock (the worker registry's or the kept states')
// and only for its own copy or sends. Never throws.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "store/scope.hpp"
#include "sync/context.hpp"

namespace qs {

// All accounts: every registered worker; a session: the worker of each of its accounts that has
// one. Failed sends are ignored.
void sync_now_in_scope(SyncWorkers& workers, const Scope& scope);

// Copies of the kept {"account_id", "state", "text"} objects the scope allows, in no set order.
std::vector<nlohmann::json> get_sync_status_in_scope(SyncStatuses& statuses, const Scope& scope);

}  // namespace qs
