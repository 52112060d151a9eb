#include "sync/role_folder.hpp"

#include <string>

namespace qs {

std::optional<Folder> find_role_folder(Db& db, std::int64_t account_id, std::string_view role) {
  static const std::string text =
      std::string(kFolderSelectCounting) + " WHERE f.account_id = ?1 AND f.role = ?2 ORDER BY f.id LIMIT 1";
  Stmt& st = db.cached(text);
  st.bind(1, account_id).bind(2, role);
  std::optional<Folder> out;
  try {
    if (st.step()) out = read_folder_row(st);
  } catch (...) {
    st.reset();
    throw;
  }
  st.reset();  // a statement left mid-way would keep its read snapshot open
  return out;
}

}  // namespace qs
