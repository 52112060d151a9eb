// Full-text search: the typed query turned into an FTS5 match text (field prefixes, quoted phrases,
// every other word a prefix term), the newest matching messages of the scope as list rows with a
// highlighted snippet, the number of matches, and the time the search took.
//
// Thread rules: any thread; the call holds the main connection's lock throughout, and counts a
// large total in parts on `counter`'s readers meanwhile. Throws the store's or FTS5's error text;
// the scope only narrows the hits and never refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/message_row.hpp"
#include "store/scope.hpp"
#include "store/split_count.hpp"
#include "store/sqlite.hpp"
#include "util/guarded.hpp"

namespace qs {

// The most rows one search answers.
inline constexpr std::int64_t kMaxSearchRows = 1000;

// The snippet's markers around each matched term.
inline constexpr std::string_view kMatchStart = "\x01";
inline constexpr std::string_view kMatchEnd = "\x02";

struct SearchResult {
  std::vector<MessageRow> rows;  // newest first, each with its snippet (which FTS5 may leave null)
  std::int64_t total = 0;        // every match in the scope, counted only when the rows fill the limit
  std::uint64_t micros = 0;      // from the lock to the answer, on a monotonic clock
};

// One token of the typed query.
struct QueryToken {
  std::string text;
  bool quoted = false;
  bool operator==(const QueryToken&) const = default;
};

// Splits at white space outside double quotes; a quoted phrase is one token (a field prefix that
// ends with ":" directly before the quote joins it); an unclosed phrase runs to the end.
std::vector<QueryToken> tokenize_query(std::string_view query);

// The FTS5 match text of the query: every term a quoted string, unquoted ones as prefixes ("*"),
// field-prefixed ones as "column : term", joined by blanks. Terms that trim to nothing, and
// unquoted terms without a letter or digit, are dropped; "" when none is left.
std::string build_match_text(std::string_view query);

// The limit is held to 1..kMaxSearchRows. A query without terms answers {[], 0, 0} at once.
// `counter` (optional) counts a large total in parts; its readers open the same store.
SearchResult search_messages_in_scope(Guarded<Db>& main_db, const Scope& scope, std::string_view query,
                                      std::int64_t limit, SplitCount* counter = nullptr);

}  // namespace qs
