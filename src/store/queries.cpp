#include "store/queries.hpp"

#include "store/column_read.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

void check_view_scope(const Scope& scope, const std::optional<std::int64_t>& account_id) {
  if (account_id && !scope_allows_account(scope, *account_id)) throw AppError(std::string(store_texts::kNotAvailable));
}

std::vector<std::int64_t> view_folders(Db& db, const Scope& scope, const View& view) {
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
  return ids;
}

std::string folders_where(const View& view, const std::vector<std::int64_t>& folders) {
  const std::string list = sql_id_list(folders);
  // The unary "+" keeps SQLite off the folder indexes, so the partial index on flagged rows serves.
  if (view.kind == "starred") return "m.flagged = 1 AND +m.folder_id IN (" + list + ")";
  if (folders.size() == 1) return "m.folder_id = " + list;
  return "m.folder_id IN (" + list + ")";
}

std::optional<std::string> view_where(Db& db, const Scope& scope, const View& view) {
  const std::vector<std::int64_t> folders = view_folders(db, scope, view);
  if (folders.empty()) return std::nullopt;
  return folders_where(view, folders);
}

namespace {

struct OrderTerm {
  std::string_view column;
  bool nocase;
  bool desc;
};

// The view's order as columns of messages; it always ends on the unique id.
std::vector<OrderTerm> order_terms(const View& view, bool reversed) {
  const bool desc = view.desc != reversed;
  const std::string sort = view.sort.value_or("");
  std::string_view column;
  bool nocase = true;
  if (sort == "from") {
    column = "from_name";
  } else if (sort == "to") {
    column = "to_text";
  } else if (sort == "subject") {
    column = "subject";
  } else if (sort == "size") {
    column = "size";
    nocase = false;
  } else {
    return {{"date", false, desc}, {"id", false, desc}};
  }
  // Ties under a column sort are always newest first, whatever the direction.
  return {{column, nocase, desc}, {"date", false, !reversed}, {"id", false, !reversed}};
}

std::string term_text(const std::string& name, const OrderTerm& term) {
  return name + (term.nocase ? " COLLATE NOCASE " : " ") + (term.desc ? "DESC" : "ASC");
}

}  // namespace

std::string view_order(const View& view, bool reversed) {
  std::string out;
  for (const OrderTerm& t : order_terms(view, reversed)) {
    if (!out.empty()) out += ", ";
    out += term_text("m." + std::string(t.column), t);
  }
  return out;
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

std::string view_page_sql(const View& view, const std::vector<std::int64_t>& folders, bool reversed) {
  const std::string order = view_order(view);
  if (view.kind == "starred" || folders.size() < 2 || folders.size() > kMergedFolders) {
    return list_page_sql(folders_where(view, folders), order, view_order(view, reversed));
  }
  // Each folder's rows come in order from its index; the merge of the few ordered streams stops
  // at the page's end instead of sorting every row of every folder.
  const std::vector<OrderTerm> terms = order_terms(view, reversed);
  std::string columns, merged_order;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) {
      columns += ", ";
      merged_order += ", ";
    }
    columns += "m." + std::string(terms[i].column) + (terms[i].column == "id" ? " AS pid" : "");
    merged_order += term_text(std::to_string(i + 1), terms[i]);
  }
  std::string sql = "SELECT " + std::string(kListColumns) + " FROM (";
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i > 0) sql += "\n  UNION ALL ";
    sql += "SELECT " + columns + " FROM messages m WHERE m.folder_id = " + std::to_string(folders[i]);
  }
  sql += "\n  ORDER BY " + merged_order + " LIMIT ?1 OFFSET ?2) p\n" +
         "  JOIN messages m ON m.id = p.pid JOIN folders f ON f.id = m.folder_id\n  ORDER BY " + order;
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
