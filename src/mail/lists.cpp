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
  const std::optional<std::string> where = view_where(*db, scope, view);
  if (!where) return page;
  Stmt& rows = db->cached(list_page_sql(*where, view_order(view)));
  rows.bind(1, limit).bind(2, offset);
  page.rows = read_message_rows(rows);
  rows.reset();

  // Built again under the same lock: the same folders, so the counts describe the same view.
  const std::optional<std::string> count_where = view_where(*db, scope, view);
  if (!count_where) return page;
  Stmt& counts = db->cached(view_count_sql(*count_where));
  if (counts.step()) {
    page.total = counts.get_i64(0);
    page.unread = counts.get_i64(1);
  }
  counts.reset();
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

// The text a prefix is compared with, per field; nullopt for a field that has none.
std::optional<std::string_view> position_value(const std::optional<std::string>& field) {
  if (!field) return std::nullopt;
  if (*field == "subject") return "m.subject";
  if (*field == "from") return "COALESCE(NULLIF(m.from_name, ''), m.from_addr)";
  // The recipients text without the quotes and blanks a quoted display name starts with.
  if (*field == "to") return "LTRIM(m.to_text, '\"'' ')";
  return std::nullopt;
}

}  // namespace

ViewPosition view_position_in_scope(Guarded<Db>& main_db, const Scope& scope, const View& view,
                                    std::optional<std::int64_t> id, const std::optional<std::string>& field,
                                    const std::optional<std::string>& prefix) {
  check_view_scope(scope, view.account_id);
  auto db = main_db.lock();
  const std::string order = view_order(view);
  const std::optional<std::string> where = view_where(*db, scope, view);
  if (!where) return std::nullopt;

  const std::optional<std::string_view> value = position_value(field);
  std::string condition;
  if (id) {
    condition = "id = ?1";
  } else if (value && prefix && !prefix->empty()) {
    condition = "lower(val) LIKE ?1 ESCAPE '\\'";
  } else {
    return std::nullopt;
  }
  const std::string sql = "SELECT rn - 1, id FROM (\n  SELECT m.id AS id, " + std::string(value.value_or("''")) +
                          " AS val, ROW_NUMBER() OVER (ORDER BY " + order + ") AS rn\n  FROM messages m WHERE " +
                          *where + "\n) WHERE " + condition + " ORDER BY rn LIMIT 1";
  Stmt& st = db->cached(sql);
  if (id) {
    st.bind(1, *id);
  } else {
    st.bind(1, prefix_like_pattern(*prefix));
  }
  ViewPosition found;
  if (st.step()) found = std::make_pair(st.get_i64(0), st.get_i64(1));
  st.reset();
  return found;
}

}  // namespace qs
