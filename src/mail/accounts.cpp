#include "mail/accounts.hpp"

#include <string>

namespace qs {

std::vector<Account> get_accounts_in_scope(Guarded<Db>& main_db, const Scope& scope) {
  std::vector<Account> accounts;
  {
    auto db = main_db.lock();
    accounts = list_accounts(*db);
  }
  std::erase_if(accounts, [&](const Account& a) { return !scope_allows_account(scope, a.id); });
  return accounts;
}

std::vector<Folder> get_folders_in_scope(Guarded<Db>& main_db, const Scope& scope) {
  std::vector<Folder> folders;
  {
    auto db = main_db.lock();
    Stmt& st = db->cached(std::string(kFolderSelectCounting) + std::string(kFolderListTail));
    st.bind_null(1);
    folders = collect_folder_rows(st);
    st.reset();
  }
  std::erase_if(folders, [&](const Folder& f) { return !scope_allows_account(scope, f.account_id); });
  return folders;
}

}  // namespace qs
