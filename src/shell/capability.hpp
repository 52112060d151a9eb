// Which built-in window and event commands ("plugin:…") a window's page may use. The program's own
// commands are not subject to it. Pure; any thread.
#pragma once

#include <string>

namespace qs {

bool capability_allows(const std::string& label, const std::string& cmd);

}  // namespace qs
