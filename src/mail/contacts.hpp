// Address suggestions for the composer: the senders of stored mail in the scope whose address or
// display name holds the typed text, most frequent first.
//
// Thread rules: any thread; the call holds the main connection's lock for its queries.
// Throws the store's error text.
#pragma once

#include <string_view>
#include <vector>

#include "store/contacts.hpp"
#include "store/scope.hpp"
#include "store/sqlite.hpp"
#include "util/guarded.hpp"

namespace qs {

// At most this many suggestions.
inline constexpr int kMaxSuggestions = 8;

// `q` is trimmed; under 2 bytes answers nothing without a query. "%" and "_" are removed, so they
// never act as patterns. Addresses that differ only in ASCII case are one sender; each comes with
// the greatest display name stored for it.
std::vector<ContactRow> suggest_contacts_in_scope(Guarded<Db>& main_db, const Scope& scope, std::string_view q);

}  // namespace qs
