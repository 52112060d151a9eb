// The accounts and the folders (with their unread and total counts) that a scope allows, as the
// sidebar, the account list and the remote clients read them.
//
// Thread rules: any thread; each call holds the main connection's lock for its one query.
// Throws the store's error text.
#pragma once

#include <vector>

#include "store/accounts.hpp"
#include "store/folders.hpp"
#include "store/scope.hpp"
#include "store/sqlite.hpp"
#include "util/guarded.hpp"

namespace qs {

// By id.
std::vector<Account> get_accounts_in_scope(Guarded<Db>& main_db, const Scope& scope);

// By account id, then by name ignoring case.
std::vector<Folder> get_folders_in_scope(Guarded<Db>& main_db, const Scope& scope);

}  // namespace qs
