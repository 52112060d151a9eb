// Listing, saving and deleting accounts. Saving and deleting run their operations, which block
// this runtime worker for the sign-in tests and the removal.
#include "commands/bodies.hpp"
#include "mail/account_removal.hpp"
#include "mail/account_save.hpp"
#include "mail/accounts.hpp"
#include "remote/devices.hpp"
#include "shell/remote_host.hpp"
#include "util/json_write.hpp"

namespace qs::commands {

namespace {

ForgetAccountDevices forget_devices_of(const AppStatePtr& state) {
  return
      [host = remote_host(state)](Db& db, std::int64_t account_id) { forget_account_devices(*host, db, account_id); };
}

std::string account_json(const Account& a) {
  nlohmann::ordered_json one;
  to_json(one, a);
  return json::write_compact(one);
}

}  // namespace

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
  AppStatePtr state = in.state();
  AccountInput form = in.account_input("input");
  return account_json(qs::save_account(state->mail(), form, forget_devices_of(state)));
}

// keepLocal missing or null counts as true.
std::string delete_account(Invocation& in) {
  AppStatePtr state = in.state();
  std::int64_t id = in.i64("id");
  bool keep_local = in.opt_bool("keepLocal").value_or(true);
  qs::delete_account(state->mail(), id, keep_local, forget_devices_of(state));
  return "null";
}

}  // namespace qs::commands
