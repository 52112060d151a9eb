// The unlock window's commands and the end of the program. They work before the start routine has
// run: the data directory is resolved afresh, since no shared state exists while the store is
// locked.
#include "commands/bodies.hpp"
#include "commands/recovery.hpp"
#include "platform/data_dir.hpp"
#include "shell/shell.hpp"
#include "shell/start.hpp"
#include "store/start_again.hpp"
#include "store/unlock.hpp"
#include "util/json_write.hpp"

namespace qs::commands {

namespace {

// Runs the start routine on the event loop and waits for it; the unlock window closes when it
// succeeds.
RunStart start_on_event_loop(Shell& shell) {
  return [&shell] { return run_start_on_main_thread(shell); };
}

}  // namespace

// {"has_data", "state"}.
std::string unlock_state(Invocation&) {
  UnlockStateAnswer answer = unlock_state_answer();
  nlohmann::json out;
  out["state"] = answer.state;
  out["has_data"] = answer.has_data;
  return json::write_compact(out);
}

std::string unlock_store(Invocation& in) {
  std::string code = in.string("code");
  Shell& shell = in.shell();
  qs::unlock_store(app_data_dir(), code, shell.app_state() != nullptr, start_on_event_loop(shell));
  return "null";
}

// Answers the name of the folder the locked mail was moved into.
std::string start_again(Invocation& in) {
  Shell& shell = in.shell();
  return json::json_string(qs::start_again(app_data_dir(), shell.app_state() != nullptr, start_on_event_loop(shell)));
}

// Asks the event loop to end with exit code 0; nothing vetoes it.
std::string quit_app(Invocation& in) {
  in.shell().exit(0);
  return "null";
}

}  // namespace qs::commands
