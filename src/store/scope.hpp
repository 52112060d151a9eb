// The accounts an operation may touch: every account (the desktop's commands) or the account ids
// of a remote session. A value type; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

class Scope {
 public:
  static Scope all_accounts() { return Scope(true, {}); }
  // The session's accounts, in its order; the list may be empty (then nothing is allowed).
  static Scope only(std::vector<std::int64_t> account_ids) { return Scope(false, std::move(account_ids)); }

  bool is_all() const { return all_; }
  // Meaningful only when !is_all().
  const std::vector<std::int64_t>& account_ids() const { return ids_; }

 private:
  Scope(bool all, std::vector<std::int64_t> ids) : all_(all), ids_(std::move(ids)) {}
  bool all_;
  std::vector<std::int64_t> ids_;
};

// True for the all-accounts scope or when the scope lists the id.
bool scope_allows_account(const Scope& scope, std::int64_t account_id);

// The SQL condition that keeps a query to the scope's accounts, on the column expression the
// caller names ("account_id", "m.account_id"): "1" for all accounts, "0" for an empty list, else
// "{column} IN (3,7)". The ids are numbers, never user text, so the condition is safe to splice.
std::string scope_filter(const Scope& scope, std::string_view column);

}  // namespace qs
