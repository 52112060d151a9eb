#include "store/queries.hpp"

#include "store/column_read.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

void check_view_scope(const Scope& scope, const std::optional<std::int64_t>& account_id) {
  if (account_id && !scope_allows_account(scope, *account_id)) throw AppError(std::string(store_texts::kNotAvailable));
}

std::optional<std::string> view_where(Db& db, const Scope& scope, const View& view) {
  const std::string scope_cond = scope_filter(scope, "account_id");
  const bool starred = view.kind == "starred";
  std::string sql;
  if (view.kind == "folder") {
    sql = "SELECT id FROM folders WHERE id = ?2 AND (?1 IS NULL OR account_id = ?1) AND " + scope_cond;
  } else if (starred) {
    sql = "SELECT id FROM folders WHERE role NOT IN ('trash', 'junk') AND (?1 IS NULL OR account_id = ?1) AND " +
          scope_cond;
  } else {
    sql = "SELECT id FROM folders WHERE role = ?2 AND (?1 IS NULL OR account_id = ?1) AND " + scope_cond;
  }
  Stmt& st = db.cached(sql);
  st.bind(1, view.account_id);
  if (view.kind == "folder") {
    st.bind(2, view.folder_id.value_or(0));
  } else if (!starred) {
    st.bind(2, view.role ? std::string_view(*view.role) : std::string_view());
  }
  std::vector<std::int64_t> ids;
  while (st.step()) ids.push_back(st.get_i64(0));
  st.reset();
  if (ids.empty()) return std::nullopt;

  const std::string list = sql_id_list(ids);
  // The unary "+" keeps SQLite off the folder index, so the partial index on flagged rows serves.
  if (starred) return "m.flagged = 1 AND +m.folder_id IN (" + list + ")";
  if (ids.size() == 1) return "m.folder_id = " + list;
  return "m.folder_id IN (" + list + ")";
}

std::string view_order(const View& view, bool reversed) {
  const std::string dir = view.desc != reversed ? "DESC" : "ASC";
  const std::string sort = view.sort.value_or("");
  // Ties under a column sort are always newest first, whatever the direction.
  const std::string ties = reversed ? ", m.date ASC, m.id ASC" : ", m.date DESC, m.id DESC";
  if (sort == "from") return "m.from_name COLLATE NOCASE " + dir + ties;
  if (sort == "to") return "m.to_text COLLATE NOCASE " + dir + ties;
  if (sort == "subject") return "m.subject COLLATE NOCASE " + dir + ties;
  if (sort == "size") return "m.size " + dir + ties;
  return "m.date " + dir + ", m.id " + dir;
}

std::string list_page_sql(std::string_view where, std::string_view order) { return list_page_sql(where, order, order); }

std::string list_page_sql(std::string_view where, std::string_view order, std::string_view read_order) {
  std::string sql = "SELECT ";
  sql += kListColumns;
  sql += " FROM (SELECT m.id AS pid FROM messages m WHERE ";
  sql += where;
  sql += " ORDER BY ";
  sql += read_order;
  sql += " LIMIT ?1 OFFSET ?2) p\n  JOIN messages m ON m.id = p.pid JOIN folders f ON f.id = m.folder_id\n  ORDER BY ";
  sql += order;
  return sql;
}

std::string view_count_sql(std::string_view where) {
  return "SELECT COUNT(*), COALESCE(SUM(m.seen = 0), 0) FROM messages m WHERE " + std::string(where);
}

MessageRow message_row_from_sql(const Stmt& st) {
  MessageRow r;
  r.id = read_i64_column(st, 0);
  r.account_id = read_i64_column(st, 1);
  r.folder_id = read_i64_column(st, 2);
  r.folder_name = read_text_column(st, 3);
  r.folder_role = read_text_column(st, 4);
  r.from_name = read_text_column(st, 5);
  r.from_addr = read_text_column(st, 6);
  r.to_text = read_text_column(st, 7);
  r.subject = read_text_column(st, 8);
  r.preview = read_text_column(st, 9);
  r.date = read_i64_column(st, 10);
  r.seen = read_bool_column(st, 11);
  r.flagged = read_bool_column(st, 12);
  r.answered = read_bool_column(st, 13);
  r.draft = read_bool_column(st, 14);
  r.has_attach = read_bool_column(st, 15);
  r.size = read_i64_column(st, 16);
  return r;
}

std::vector<MessageRow> read_message_rows(Stmt& st) {
  std::vector<MessageRow> rows;
  while (st.step()) rows.push_back(message_row_from_sql(st));
  return rows;
}

std::pair<std::int64_t, MessageRow> read_search_row(const Stmt& st) {
  MessageRow row = message_row_from_sql(st);
  return {read_i64_column(st, 17), std::move(row)};
}

std::int64_t count_search_hits(Db& db, const std::string& count_sql, std::string_view match) {
  Stmt& st = db.cached(count_sql);
  if (st.param_count() != 1) throw AppError(store_texts::wrong_parameter_count(1, st.param_count()));
  st.bind(1, match);
  if (!st.step()) {
    st.reset();
    throw AppError(std::string(store_texts::kNoRows));
  }
  std::int64_t n = read_i64_column(st, 0);
  st.reset();
  return n;
}

void put_json_rows(nlohmann::json& obj, const std::vector<MessageRow>& rows) {
  nlohmann::json arr = nlohmann::json::array();
  for (const MessageRow& r : rows) {
    nlohmann::json o;
    to_json(o, r);
    arr.push_back(std::move(o));
  }
  obj["rows"] = std::move(arr);
}

std::string replace_text(std::string_view text, char32_t ch, std::string_view replacement) {
  std::string needle;
  append_utf8(needle, ch);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(needle, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(replacement);
    pos = hit + needle.size();
  }
  out.append(text.substr(pos));
  return out;
}

namespace {

// Both JSON forms put the same members; only the object type decides their order.
template <typename Json>
void put_row_members(Json& out, const MessageRow& r) {
  out = Json::object();
  out["id"] = r.id;
  out["account_id"] = r.account_id;
  out["folder_id"] = r.folder_id;
  out["folder_name"] = r.folder_name;
  out["folder_role"] = r.folder_role;
  out["from_name"] = r.from_name;
  out["from_addr"] = r.from_addr;
  out["to_text"] = r.to_text;
  out["subject"] = r.subject;
  out["preview"] = r.preview;
  out["date"] = r.date;
  out["seen"] = r.seen;
  out["flagged"] = r.flagged;
  out["answered"] = r.answered;
  out["draft"] = r.draft;
  out["has_attach"] = r.has_attach;
  out["size"] = r.size;
  out["snippet"] = r.snippet ? Json(*r.snippet) : Json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const MessageRow& r) { put_row_members(out, r); }
void to_json(nlohmann::json& out, const MessageRow& r) { put_row_members(out, r); }

}  // namespace qs
