// The frame every mail operation shares around its account scope: the change limit, the scope
// check of message ids (the store's check_messages_in_scope), the announcement after a change,
// the scope filter over the kept sync states, and the fixed order in which an operation that
// changes stored messages runs them (run_message_change).
//
// Thread rules: any thread. run_message_change takes the main connection's lock for the scope
// check and the transaction only, and releases it before it wakes workers or emits; the worker
// registry's lock is taken for one send at a time. filter_by_scope REQUIRES the caller to hold the
// lock of the statuses it is given.
// Throws AppError with the sentences of mail_texts / store_texts, or the store's error text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "mail/mail_context.hpp"
#include "store/delete.hpp"
#include "store/message_ref.hpp"
#include "store/scope.hpp"
#include "store/txn.hpp"

namespace qs {

// The most message ids one change accepts.
inline constexpr std::size_t kMaxChangeIds = 100000;

// The accounts whose messages an operation changed. Ordered, so the event lists them sorted.
using TouchedAccounts = std::set<std::int64_t>;

// Throws "That is too many messages to change at once" above kMaxChangeIds.
void check_change_limit(std::size_t count);

// Asks each account's worker to push its queued changes (accounts without a worker are skipped),
// then emits "mail-changed" {"account_id": null, "accounts": [ids]}; also for an empty set.
// Never fails. REQUIRES: the main connection's lock is not held.
void notify_mail_changed(const MailContext& mail, const TouchedAccounts& accounts);

// Copies of the kept "sync-status" objects the scope allows, in the map's order. With a session's
// scope an object whose "account_id" is not an integer of the scope is left out.
std::vector<nlohmann::json> filter_by_scope(const Scope& scope, const std::map<std::int64_t, nlohmann::json>& statuses);

// Removes the message files that a committed deletion handed over, with the main connection's
// lock released, then clears their records under it again. Never fails: a record left behind is
// finished at the next start. REQUIRES: the main connection's lock is not held.
void finish_handed_removals(const MailContext& mail, const HandedRemovals& handed);

// One change of stored messages in the fixed order: the limit on `ids` (before any lock), the
// main connection's lock, the scope check of `ids`, one transaction in which `change` does its
// work and names the accounts it touched, COMMIT, the lock released, then notify_mail_changed.
// An exception from `change` rolls the transaction back and passes on; nothing is announced.
void run_message_change(const MailContext& mail, const Scope& scope, const std::vector<std::int64_t>& ids,
                        const std::function<TouchedAccounts(Txn& txn)>& change);

}  // namespace qs
