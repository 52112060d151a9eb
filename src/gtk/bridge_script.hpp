// The two scripts injected at document start into the top frame of every page. The script message
// handler "qs" exists only in the private script world kBridgeWorld, so no page script of any frame
// can post to it; only the world script (top frame, carrying the invoke key) does. The page script
// (no key) defines window.__QS__ in the page's own world and hands each call to the world script
// as a "qs-call" DOM event on the top document, which only that document and frames of its own
// origin can reach; answers come back as "qs-answer" events.
#pragma once

#include <string>

namespace qs {

inline constexpr const char* kBridgeWorld = "qs-bridge";

std::string bridge_world_script(const std::string& invoke_key);
std::string bridge_page_script(const std::string& label);

}  // namespace qs
