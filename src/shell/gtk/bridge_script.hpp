// The script injected at document start into the top frame of every page: the window.__QS__
// global through which the page reaches the core, carrying the invoke key and the window label.
#pragma once

#include <string>

namespace qs {

std::string bridge_script(const std::string& invoke_key, const std::string& label);

}  // namespace qs
