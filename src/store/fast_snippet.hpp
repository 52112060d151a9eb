// The full-text table's auxiliary function "fast_snippet", registered on every connection:
//   fast_snippet(msg_fts, column, open, close, ellipsis, tokens [, rows [, groups]])
// answers exactly what FTS5's snippet() answers with the same arguments, several times faster.
// With `rows`, only the first that many rows of the query get a snippet and the rest NULL, so a
// query that reads every match to count them makes only the snippets it shows. `groups` (text,
// one number a phrase, as "0 0 0 1") scores runs of phrases as one, for a query in which an OR of
// words stands for one prefix phrase: the snippet is then the one of the query with that phrase.
// FTS5's own scores each instance against every instance of the row and tokenizes every column to
// its end; for a common word in long bodies that costs a third of a millisecond a row. This one
// scores a window from the instances inside it, and tokenizes a column only as far as the result
// depends on.
#pragma once

#include "store/sqlite.hpp"

namespace qs {

// Registers the function on the connection.
void register_fast_snippet(Db& db);

}  // namespace qs
