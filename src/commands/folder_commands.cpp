// Folders and the messages moved between them. The folder list is read through the mail layer;
// its changing operations are not in this build yet: each such command reads its arguments, then
// says so.
#include "commands/bodies.hpp"
#include "mail/accounts.hpp"
#include "util/json_write.hpp"

namespace qs::commands {

// Every folder with its counts, by account, then by name ignoring case.
std::string get_folders(Invocation& in) {
  AppStatePtr state = in.state();
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Folder& f : get_folders_in_scope(state->main_db, Scope::all_accounts())) {
    nlohmann::ordered_json one;
    to_json(one, f);
    out.push_back(std::move(one));
  }
  return json::write_compact(out);
}

std::string create_folder(Invocation& in) {
  (void)in.state();
  (void)in.i64("accountId");
  (void)in.string("name");
  (void)in.opt_i64("parentId");
  (void)in.opt_bool("local");
  not_available_yet();
}

std::string rename_folder(Invocation& in) {
  (void)in.state();
  (void)in.i64("folderId");
  (void)in.string("name");
  not_available_yet();
}

std::string delete_folder(Invocation& in) {
  (void)in.state();
  (void)in.i64("folderId");
  not_available_yet();
}

std::string set_flag(Invocation& in) {
  (void)in.state();
  (void)in.id_list("ids");
  (void)in.string("flag");
  (void)in.boolean("value");
  not_available_yet();
}

std::string move_messages(Invocation& in) {
  (void)in.state();
  (void)in.id_list("ids");
  (void)in.i64("folderId");
  not_available_yet();
}

std::string move_to_role(Invocation& in) {
  (void)in.state();
  (void)in.id_list("ids");
  (void)in.string("role");
  not_available_yet();
}

}  // namespace qs::commands
