// Listing, saving and deleting accounts. Listing reads the store; saving (validation and live
// sign-in tests) and deleting wait for their operations.
#include "commands/bodies.hpp"
#include "mail/accounts.hpp"
#include "util/json_write.hpp"

namespace qs::commands {

// Every account by id, each written member by member in field order, without its password.
std::string get_accounts(Invocation& in) {
  AppStatePtr state = in.state();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Account& a : get_accounts_in_scope(state->main_db, Scope::all_accounts())) {
    nlohmann::ordered_json one;
    to_json(one, a);
    out.push_back(std::move(one));
  }
  return json::write_compact(out);
}

std::string save_account(Invocation& in) {
  (void)in.state();
  (void)in.any("input");
  not_available_yet();
}

std::string delete_account(Invocation& in) {
  (void)in.state();
  (void)in.i64("id");
  (void)in.opt_bool("keepLocal");
  not_available_yet();
}

}  // namespace qs::commands
