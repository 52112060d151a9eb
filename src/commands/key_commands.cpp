// The recovery key pane: whether keys.json exists and was marked saved, marking it saved, and
// showing or replacing the key (after the user's confirmation when it was marked saved), and saving
// it to a file chosen in the shell's save dialog.
#include "commands/bodies.hpp"
#include "commands/recovery.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/user_confirm.hpp"
#include "util/json_write.hpp"

namespace qs::commands {

// {"exists", "saved", "status"}; an unreadable or damaged keys.json reads as neither.
std::string recovery_status(Invocation& in) {
  AppStatePtr state = in.state();
  RecoveryStatus status = qs::recovery_status(state->data_dir);
  nlohmann::json out;
  out["exists"] = status.exists;
  out["saved"] = status.saved;
  out["status"] = status.status;
  return json::write_compact(out);
}

// Marks keys.json saved whatever it held; asks for no confirmation.
std::string recovery_saved(Invocation& in) {
  AppStatePtr state = in.state();
  qs::recovery_saved(state->data_dir);
  return "null";
}

std::string recovery_save_file(Invocation& in) {
  std::string window = in.window();
  AppStatePtr state = in.state();
  auto dialogs = installed_file_dialogs();
  if (!dialogs) not_available_yet();
  return qs::recovery_save_file(state->data_dir, window, *dialogs) ? "true" : "false";
}

// "cancelled" when the user did not confirm: the page does not show it.
std::string recovery_new(Invocation& in) {
  std::string window = in.window();
  AppStatePtr state = in.state();
  return json::json_string(qs::recovery_new(state->data_dir, window, installed_password_prompt()));
}

std::string recovery_show(Invocation& in) {
  std::string window = in.window();
  AppStatePtr state = in.state();
  return json::json_string(qs::recovery_show(state->data_dir, window, installed_password_prompt()));
}

}  // namespace qs::commands
