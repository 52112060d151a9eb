// The remote server's view of the shared state: holding it keeps AppState alive. Any thread.
#pragma once

#include "remote/host.hpp"
#include "shell/app_state.hpp"

namespace qs {

RemoteHostPtr remote_host(const AppStatePtr& state);

}  // namespace qs
