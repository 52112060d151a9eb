#include "store/folders.hpp"

#include "store/column_read.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

std::string sql(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

}  // namespace

void to_json(nlohmann::ordered_json& out, const Folder& f) {
  out = nlohmann::ordered_json{
      {"id", f.id},
      {"account_id", f.account_id},
      {"path", f.path},
      {"name", f.name},
      {"delim", f.delim ? nlohmann::ordered_json(*f.delim) : nlohmann::ordered_json(nullptr)},
      {"role", f.role},
      {"selectable", f.selectable},
      {"unread", f.unread},
      {"total", f.total},
      {"local", f.local},
  };
}

Folder read_folder_row(const Stmt& st) {
  Folder f;
  f.id = read_i64_column(st, 0);
  f.account_id = read_i64_column(st, 1);
  f.path = read_text_column(st, 2);
  f.name = read_text_column(st, 3);
  f.delim = read_opt_text_column(st, 4);
  f.role = read_text_column(st, 5);
  f.selectable = read_bool_column(st, 6);
  f.unread = read_i64_column(st, 7);
  f.total = read_i64_column(st, 8);
  f.local = read_bool_column(st, 9);
  return f;
}

std::vector<Folder> collect_folder_rows(Stmt& st) {
  std::vector<Folder> out;
  while (st.step()) out.push_back(read_folder_row(st));
  return out;
}

std::optional<Folder> load_folder(Db& db, std::int64_t folder_id) {
  static const std::string text = sql(kFolderSelectPlain, " WHERE f.id = ?1");
  Stmt& st = db.cached(text);
  ResetOnExit guard{st};
  st.bind(1, folder_id);
  if (!st.step()) return std::nullopt;
  return read_folder_row(st);
}

std::optional<Folder> find_folder_by_path(Db& db, std::int64_t account_id, std::string_view path) {
  Stmt st = db.prepare(sql(kFolderSelectCounting, " WHERE f.account_id = ?1 AND f.path = ?2"));
  st.bind(1, account_id);
  st.bind(2, path);
  if (!st.step()) return std::nullopt;
  return read_folder_row(st);
}

std::vector<Folder> list_folders(Db& db, std::optional<std::int64_t> account_id) {
  static const std::string text = sql(kFolderSelectPlain, kFolderListTail);
  Stmt& st = db.cached(text);
  ResetOnExit guard{st};
  st.bind(1, account_id);
  return collect_folder_rows(st);
}

Folder create_local_folder(Db& db, std::int64_t account_id, std::string_view typed_name,
                           const std::optional<Folder>& parent) {
  const std::string_view name = trim_unicode(typed_name);
  if (name.empty()) throw AppError(std::string(store_texts::kFolderNameEmpty));
  if (name.find('/') != std::string_view::npos) throw AppError(std::string(store_texts::kFolderNameSlash));
  if (parent && !parent->local) throw AppError(std::string(store_texts::kLocalFolderParent));

  const std::string relative = parent ? parent->name + "/" + std::string(name) : std::string(name);
  const std::string path = std::string(kLocalPathPrefix) + relative;
  if (find_folder_by_path(db, account_id, path)) throw AppError(store_texts::folder_exists(name));

  sql_execute(db,
              "INSERT INTO folders(account_id, path, name, delim, role, selectable, local) "
              "VALUES(?1, ?2, ?3, ?4, '', 1, 1)",
              {account_id, std::string_view(path), std::string_view(relative), std::string_view("/")});

  Stmt st = db.prepare(sql(kFolderSelectCounting, " WHERE f.id = ?1"));
  st.bind(1, db.last_insert_rowid());
  if (!st.step()) internal_fault("a folder inserted on this connection is always found");
  return read_folder_row(st);
}

std::vector<Folder> list_child_folders(Db& db, const Folder& folder) {
  std::vector<Folder> out;
  if (!folder.local) return out;
  const std::string prefix = folder.name + "/";
  for (Folder& f : list_folders(db, folder.account_id)) {
    if (!f.local) continue;
    if (f.id == folder.id || f.name.compare(0, prefix.size(), prefix) == 0) out.push_back(std::move(f));
  }
  return out;
}

void folder_account_in_scope(const Scope& scope, Db& db, std::int64_t folder_id) {
  Stmt st = db.prepare("SELECT account_id FROM folders WHERE id = ?1");
  st.bind(1, folder_id);
  bool allowed = st.step() ? scope_allows_account(scope, st.get_i64(0)) : scope.is_all();
  if (!allowed) throw AppError(std::string(store_texts::kNotAvailable));
}

}  // namespace qs
