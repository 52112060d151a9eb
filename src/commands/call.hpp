// One call from a page: a command name with its JSON arguments, the calling window, and the
// responder that answers it exactly once (from any thread).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace qs {

// Answers a call: `ok` with a JSON text, or a rejection whose value is a JSON text (almost always a
// string sentence). The shell delivers it on its own thread.
using Responder = std::function<void(bool ok, std::string json_text)>;

struct CommandCall {
  std::string name;
  nlohmann::json args;       // the arguments object (null when the page sent none)
  std::string window_label;  // the calling window
};

class Shell;
// The command handler the shell calls for every program command (not the window built-ins), on
// the event-loop thread.
using CommandHandler = std::function<void(Shell& shell, CommandCall call, Responder respond)>;

}  // namespace qs
