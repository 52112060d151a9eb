// Folders and the messages moved between them: each command reads its arguments, runs its mail
// operation for all accounts and answers null, or the folder (list) as the page reads it.
#include "commands/bodies.hpp"
#include "mail/accounts.hpp"
#include "mail/folder_changes.hpp"
#include "mail/message_changes.hpp"
#include "mail/role_moves.hpp"
#include "util/json_write.hpp"

namespace qs::commands {

namespace {

const Scope kAllAccounts = Scope::all_accounts();

}  // namespace

// Every folder with its counts, by account, then by name ignoring case.
std::string get_folders(Invocation& in) {
  AppStatePtr state = in.state();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Folder& f : get_folders_in_scope(state->main_db, kAllAccounts)) {
    nlohmann::ordered_json one;
    to_json(one, f);
    out.push_back(std::move(one));
  }
  return json::write_compact(out);
}

std::string create_folder(Invocation& in) {
  AppStatePtr state = in.state();
  const std::int64_t account_id = in.i64("accountId");
  const std::string name = in.string("name");
  const std::optional<std::int64_t> parent_id = in.opt_i64("parentId");
  const bool local = in.opt_bool("local").value_or(false);
  nlohmann::ordered_json out;
  to_json(out, create_folder_in_scope(state->mail(), kAllAccounts, account_id, name, parent_id, local));
  return json::write_compact(out);
}

std::string rename_folder(Invocation& in) {
  AppStatePtr state = in.state();
  const std::int64_t folder_id = in.i64("folderId");
  const std::string name = in.string("name");
  rename_folder_in_scope(state->mail(), kAllAccounts, folder_id, name);
  return "null";
}

std::string delete_folder(Invocation& in) {
  AppStatePtr state = in.state();
  const std::int64_t folder_id = in.i64("folderId");
  delete_folder_in_scope(state->mail(), kAllAccounts, folder_id);
  return "null";
}

std::string set_flag(Invocation& in) {
  AppStatePtr state = in.state();
  const std::vector<std::int64_t> ids = in.id_list("ids");
  const std::string flag = in.string("flag");
  const bool value = in.boolean("value");
  set_flag_in_scope(state->mail(), kAllAccounts, ids, flag, value);
  return "null";
}

std::string move_messages(Invocation& in) {
  AppStatePtr state = in.state();
  const std::vector<std::int64_t> ids = in.id_list("ids");
  const std::int64_t folder_id = in.i64("folderId");
  move_messages_in_scope(state->mail(), kAllAccounts, ids, folder_id);
  return "null";
}

std::string move_to_role(Invocation& in) {
  AppStatePtr state = in.state();
  const std::vector<std::int64_t> ids = in.id_list("ids");
  const std::string role = in.string("role");
  move_to_role_in_scope(state->mail(), kAllAccounts, ids, role);
  return "null";
}

}  // namespace qs::commands
