#include "store/scope.hpp"

#include <algorithm>

#include "store/sqlite.hpp"

namespace qs {

bool scope_allows_account(const Scope& scope, std::int64_t account_id) {
  if (scope.is_all()) return true;
  const auto& ids = scope.account_ids();
  return std::find(ids.begin(), ids.end(), account_id) != ids.end();
}

std::string scope_filter(const Scope& scope, std::string_view column) {
  if (scope.is_all()) return "1";
  if (scope.account_ids().empty()) return "0";
  return std::string(column) + " IN (" + sql_id_list(scope.account_ids()) + ")";
}

}  // namespace qs
