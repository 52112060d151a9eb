#include "mail/lists.hpp"

#include <algorithm>

#include "content/unicode_lower.hpp"
#include "store/queries.hpp"

namespace qs {

ListPage list_messages_in_scope(Guarded<Db>& main_db, const Scope& scope, const View& view, std::int64_t offset,
                                std::int64_t limit) {
  check_view_scope(scope, view.account_id);
  auto db = main_db.lock();
  offset = std::max<std::int64_t>(offset, 0);
  limit = std::clamp<std::int64_t>(limit, 1, kMaxPageRows);

  ListPage page;
  const std::vector<std::int64_t> folders = view_folders(*db, scope, view);
  if (folders.empty()) return page;
  const std::string where = folders_where(view, folders);
  // Counted first, under the same lock: the page is placed by the total.
  Stmt& counts = db->cached(view_count_sql(where));
  if (counts.step()) {
    page.total = counts.get_i64(0);
    page.unread = counts.get_i64(1);
  }
  counts.reset();
  if (offset >= page.total) return page;

  // A page past the middle is read from the far end in the reversed order, which skips fewer rows.
  const bool from_end = offset > page.total / 2;
  const std::int64_t take = from_end ? std::min(limit, page.total - offset) : limit;
  const std::int64_t skip = from_end ? page.total - offset - take : offset;
  Stmt& rows = db->cached(view_page_sql(view, folders, from_end));
  rows.bind(1, take).bind(2, skip);
  page.rows = read_message_rows(rows);
  rows.reset();
  return page;
}

std::string prefix_like_pattern(std::string_view prefix) {
  std::string out;
  for (char c : lower_unicode(prefix)) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

namespace {

// The conditions on one row that together say its field begins with the pattern ?1, each answered
// from the field's index (the sender's address is read only where the name is empty); none for a
// field that has no text.
std::vector<std::string_view> prefix_conditions(const std::optional<std::string>& field) {
  if (!field) return {};
  if (*field == "subject") return {"lower(m.subject) LIKE ?1 ESCAPE '\\'"};
  // The sender is the name, else the address (the collation lets the name's index find the empty ones).
  if (*field == "from") {
    return {"lower(m.from_name) LIKE ?1 ESCAPE '\\'",
            "m.from_name COLLATE NOCASE = '' AND lower(m.from_addr) LIKE ?1 ESCAPE '\\'"};
  }
  // The recipients text without the quotes and blanks a quoted display name starts with.
  if (*field == "to") return {"lower(LTRIM(m.to_text, '\"'' ')) LIKE ?1 ESCAPE '\\'"};
  return {};
}

// The first message of the view, in its order, whose field begins with the prefix. The matching
// ids are collected from the field's index, then the view is walked in order (from its own index)
// to the first of them: neither step reads whole message rows of the view.
std::optional<std::int64_t> first_prefix_match(Db& db, const std::string& where, const std::string& order,
                                               const std::vector<std::string_view>& conditions,
                                               std::string_view prefix) {
  std::string sql = "WITH hits(id) AS MATERIALIZED (";
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) sql += " UNION ALL ";
    sql += "SELECT m.id FROM messages m WHERE " + where + " AND " + std::string(conditions[i]);
  }
  sql += ")\nSELECT m.id FROM messages m WHERE " + where + " AND +m.id IN (SELECT id FROM hits) ORDER BY " + order +
         " LIMIT 1";
  Stmt& st = db.cached(sql);
  st.bind(1, prefix_like_pattern(prefix));
  std::optional<std::int64_t> found;
  if (st.step()) found = st.get_i64(0);
  st.reset();
  return found;
}

}  // namespace

ViewPosition view_position_in_scope(Guarded<Db>& main_db, const Scope& scope, const View& view,
                                    std::optional<std::int64_t> id, const std::optional<std::string>& field,
                                    const std::optional<std::string>& prefix) {
  check_view_scope(scope, view.account_id);
  const std::vector<std::string_view> conditions = prefix_conditions(field);
  if (!id && (conditions.empty() || !prefix || prefix->empty())) return std::nullopt;
  auto db = main_db.lock();
  const std::string order = view_order(view);
  const std::optional<std::string> where = view_where(*db, scope, view);
  if (!where) return std::nullopt;
  if (!id) {
    id = first_prefix_match(*db, *where, order, conditions, *prefix);
    if (!id) return std::nullopt;
  }

  const std::string sql = "SELECT rn - 1, id FROM (\n  SELECT m.id AS id, ROW_NUMBER() OVER (ORDER BY " + order +
                          ") AS rn\n  FROM messages m WHERE " + *where + "\n) WHERE id = ?1";
  Stmt& st = db->cached(sql);
  st.bind(1, *id);
  ViewPosition found;
  if (st.step()) found = std::make_pair(st.get_i64(0), st.get_i64(1));
  st.reset();
  return found;
}

}  // namespace qs
