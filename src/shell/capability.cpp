#include "shell/capability.hpp"

namespace qs {

bool capability_allows(const std::string& label, const std::string& cmd) {
  // The unlock window has no window commands but may be dragged by its title bar.
  if (label == "unlock") return cmd == "plugin:window|start_dragging";
  bool listed = label == "main" || label.rfind("compose-", 0) == 0 || label.rfind("message-", 0) == 0;
  if (!listed) return false;
  static const char* const allowed[] = {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|close",
                                        "plugin:window|destroy", "plugin:window|internal_toggle_maximize",
                                        "plugin:window|minimize", "plugin:window|set_title",
                                        "plugin:window|start_dragging", "plugin:window|toggle_maximize",
                                        // Asking to be told of close requests is part of the close built-in.
                                        "plugin:window|watch_close",
                                        // Keys held while a window loads are its own keyboard input.
                                        "plugin:window|release_keys"};
  for (const char* a : allowed)
    if (cmd == a) return true;
  return false;
}

}  // namespace qs
