// A private connection to the session bus (one of our own, not GIO's shared one), so that objects
// it exports are dispatched in the main context of the thread that registers them. Any thread.
#pragma once

#include <gio/gio.h>

namespace qs {

// The new connection (the caller unrefs it), or nullptr when there is no session bus.
GDBusConnection* open_session_bus();

}  // namespace qs
