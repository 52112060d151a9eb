// The store's side of message lists and search: the scope check of a view, the condition and the
// ordering of a view, the page and count statements built from them, and the readers and JSON
// writer of message rows. Queries use the aliases `m` for messages and `f` for folders.
// Every function runs on the caller's connection (the shared one only under the AppState lock) and
// takes no lock of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/message_row.hpp"
#include "store/scope.hpp"
#include "store/sqlite.hpp"
#include "store/view.hpp"

namespace qs {

// The 17 list columns, read by message_row_from_sql in this order.
inline constexpr std::string_view kListColumns =
    "m.id, m.account_id, m.folder_id, f.name, f.role, m.from_name, m.from_addr, m.to_text,\n"
    "  m.subject, m.preview, m.date, m.seen, m.flagged, m.answered, m.draft, m.has_attach, m.size";

// Throws "That is not available" when the view names an account the scope does not allow.
void check_view_scope(const Scope& scope, const std::optional<std::int64_t>& account_id);

// The folders of the scope a view covers (none: the caller answers empty without querying
// messages). Throws the database error.
std::vector<std::int64_t> view_folders(Db& db, const Scope& scope, const View& view);
// The condition that selects the view's messages in those folders (not empty), their ids written in
// as numbers.
std::string folders_where(const View& view, const std::vector<std::int64_t>& folders);
// Both of the above; nullopt when the view covers no folder.
std::optional<std::string> view_where(Db& db, const Scope& scope, const View& view);

// The ordering of the view (the text after ORDER BY); `reversed` gives the exact reverse (the order
// ends on the unique id, so every row keeps its place counted from the other end).
std::string view_order(const View& view, bool reversed = false);

// One page of a view: ?1 = limit, ?2 = offset; selects kListColumns. The page's ids are found on
// messages alone (from the indexes), then joined for the columns of that page only.
std::string list_page_sql(std::string_view where, std::string_view order);
// The same page read in `read_order` (the view's order or its reverse): the rows come back in
// `order` either way.
std::string list_page_sql(std::string_view where, std::string_view order, std::string_view read_order);
// Role views of up to this many folders read a page as a merge of the folders' ordered indexes.
inline constexpr size_t kMergedFolders = 8;
// One page of the view over `folders` (not empty), read in the view's order or, `reversed`, in its
// reverse; ?1 = limit, ?2 = offset; the rows come back in the view's order either way.
std::string view_page_sql(const View& view, const std::vector<std::int64_t>& folders, bool reversed);
// COUNT(*) and the number of unseen messages of a view.
std::string view_count_sql(std::string_view where);

// Reads columns 0..16 (kListColumns) of the current row; snippet stays empty. Throws the column
// conversion error of a value that does not fit.
MessageRow message_row_from_sql(const Stmt& st);
// Every remaining row of a running list statement, in order.
std::vector<MessageRow> read_message_rows(Stmt& st);
// A search row: the list columns and m.fts_id as column 17. Answers (fts_id, row).
std::pair<std::int64_t, MessageRow> read_search_row(const Stmt& st);

// Binds `match` as ?1 of the count statement and answers its column 0. Throws the parameter-count
// error when the statement does not take exactly one parameter, "Query returned no rows" when it
// yields none, or the database error.
std::int64_t count_search_hits(Db& db, const std::string& count_sql, std::string_view match);

// Adds the member "rows": one object per row (members sorted by name), in list order.
void put_json_rows(nlohmann::json& obj, const std::vector<MessageRow>& rows);

// `text` with every `ch` replaced by `replacement`.
std::string replace_text(std::string_view text, char32_t ch, std::string_view replacement);

}  // namespace qs
