// Start-up: the setup hook that decides between the unlock window, the in-place encryption and the
// start routine; the start routine that turns an unlocked store into a running program; and the
// road by which unlocking and the encryption run the start routine on the event-loop thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/instance.hpp"
#include "shell/shell.hpp"

namespace qs {

// The setup hook, on the event-loop thread before any window exists. Answers the data directory's
// instance guard, which the caller keeps while the program runs and destroys before the shell; or
// nullptr when another instance runs on the directory and was asked to show its window (this
// process then ends without one). Throws AppError when the data directory cannot be made, another
// instance holds it and cannot be asked, the unlock window cannot be built or the start routine
// fails.
std::unique_ptr<InstanceGuard> setup_app(Shell& shell);

// Brings the main window (or, before the start routine, the unlock window) to the front.
// Event-loop thread.
void show_running_window(Shell& shell);

// Sets the unlock state ("encrypting" or "unlock") and builds the window "unlock".
void open_unlock_window(Shell& shell, bool encrypting);

// The start routine, on the event-loop thread. Runs once: once the state is registered and the main
// window exists it returns at once; a start that registered the state but failed to build the main
// window or the tray builds them on the next call. Throws AppError.
void start_app(Shell& shell);

// From any thread but the event loop's: runs the start routine there and, when it succeeds, destroys
// the window "unlock". Returns nullopt on success or the error text.
std::optional<std::string> run_start_on_main_thread(Shell& shell);

}  // namespace qs
