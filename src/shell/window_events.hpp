// The window-event handler: watches the main window to know when the user is away (minimised),
// switches the new-mail badge off when the user comes back, and lets files dropped on a compose
// window be attached. Runs on the event-loop thread.
#pragma once

#include "shell/shell.hpp"

namespace qs {

void handle_window_event(Shell& shell, const WindowEvent& event);

}  // namespace qs
