// Folders and the messages moved between them. The folder and flag operations of the mail layer
// are not in this build yet: each command reads its arguments, then says so.
#include "commands/bodies.hpp"

namespace qs::commands {

std::string get_folders(Invocation& in) {
  (void)in.state();
  not_available_yet();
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
