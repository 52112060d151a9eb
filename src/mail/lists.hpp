// Message lists and positions: one page of a view (a folder, a folder role in one account or in
// every account of the scope, or the starred mail outside trash and junk) with the view's total and
// unread counts, and the row index of one message, or of the first message whose sender,
// recipients or subject begins with typed letters, in the same ordered view.
//
// Thread rules: any thread; each call holds the main connection's lock from its first query to its
// last. Throws "That is not available" for a view of an account outside the scope (before any
// lock), or the store's error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/message_row.hpp"
#include "store/scope.hpp"
#include "store/sqlite.hpp"
#include "store/view.hpp"
#include "util/guarded.hpp"

namespace qs {

// The largest page.
inline constexpr std::int64_t kMaxPageRows = 25000;

struct ListPage {
  std::vector<MessageRow> rows;
  std::int64_t total = 0;   // messages in the whole view
  std::int64_t unread = 0;  // of them not seen
};

// An offset below 0 reads as 0; a limit is held to 1..kMaxPageRows. A view that covers no folder
// of the scope answers an empty page with zero counts.
ListPage list_messages_in_scope(Guarded<Db>& main_db, const Scope& scope, const View& view, std::int64_t offset,
                                std::int64_t limit);

// (0-based row index, message id) in the view's order, or nullopt when nothing matches. With `id`
// the message itself is looked for and `field` and `prefix` are ignored; otherwise `field` is
// "from", "to" or "subject" and a non-empty `prefix` is matched at the start of that text,
// lower-cased. Anything else answers nullopt without a query.
using ViewPosition = std::optional<std::pair<std::int64_t, std::int64_t>>;
ViewPosition view_position_in_scope(Guarded<Db>& main_db, const Scope& scope, const View& view,
                                    std::optional<std::int64_t> id, const std::optional<std::string>& field,
                                    const std::optional<std::string>& prefix);

// The LIKE pattern of a typed prefix: lower-cased (full Unicode mapping), "\", "%" and "_" escaped
// with "\", then "%".
std::string prefix_like_pattern(std::string_view prefix);

}  // namespace qs
