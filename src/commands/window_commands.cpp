// Opening message and compose windows, and closing a window by its label. Windows belong to the
// event loop: these asynchronous commands hand the work to it and wait for the outcome.
#include <future>

#include "commands/bodies.hpp"
#include "commands/texts.hpp"
#include "shell/shell.hpp"
#include "shell/windows.hpp"
#include "util/app_error.hpp"

namespace qs::commands {

namespace {

// Runs `work` on the event-loop thread and waits for it; its AppError comes back as this thread's.
void on_event_loop(Shell& shell, std::function<void()> work) {
  if (shell.on_event_loop_thread()) return work();
  auto done = std::make_shared<std::promise<std::optional<std::string>>>();
  auto outcome = done->get_future();
  bool posted = shell.post([done, work = std::move(work)] {
    try {
      work();
      done->set_value(std::nullopt);
    } catch (const std::exception& e) {
      done->set_value(std::string(e.what()));
    }
  });
  if (!posted) throw AppError(std::string(command_texts::kEventLoopGone));
  std::optional<std::string> error;
  try {
    error = outcome.get();
  } catch (const std::future_error&) {  // the loop dropped the task unrun
    throw AppError(std::string(command_texts::kEventLoopGone));
  }
  if (error) throw AppError(*error);
}

}  // namespace

std::string open_message_window(Invocation& in) {
  std::int64_t id = in.i64("id");
  Shell& shell = in.shell();
  on_event_loop(shell, [&shell, id, &in] { qs::open_message_window(shell, id, in.caller()); });
  return "null";
}

std::string open_compose(Invocation& in) {
  std::string mode = in.string("mode");
  std::optional<std::int64_t> id = in.opt_i64("id");
  std::optional<std::int64_t> account = in.opt_i64("accountId");
  std::optional<std::string> to = in.opt_string("to");
  std::optional<std::string> stash = in.opt_string("stash");
  Shell& shell = in.shell();
  on_event_loop(shell, [&] { open_compose_window(shell, mode, id, account, to, stash, in.caller()); });
  return "null";
}

// Destroys the window at once (no close request the page could refuse); an unknown label is not an
// error.
std::string close_window(Invocation& in) {
  std::string label = in.string("label");
  Shell& shell = in.shell();
  on_event_loop(shell, [&shell, &label] {
    if (shell.has_window(label)) shell.window_op(label, WindowOp::Destroy);
  });
  return "null";
}

}  // namespace qs::commands
