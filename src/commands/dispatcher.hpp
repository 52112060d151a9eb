// The command dispatcher: the one road from a page into the core. It matches a call's name against
// the command table (55 commands, exact and case-sensitive), runs the 7 synchronous commands at once
// on the calling thread and starts each of the other 48 as a task on the asynchronous runtime.
// Every matched call is answered exactly once through its responder: compact JSON text, or a
// rejection whose value is one sentence as a JSON string.
// Called on the shell's event-loop thread; the shell must outlive every task it started.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "commands/call.hpp"

namespace qs {

class Shell;

enum class CommandKind { Synchronous, Asynchronous };

// True after the synchronous body has answered or the task has been started; false for a name that
// is not a command, in which case the call is left unanswered.
bool dispatch_command(Shell& shell, CommandCall call, Responder respond);

// The handler the shell registers: dispatch_command, then the shell's own "Command {} not found"
// rejection for a name it did not take.
void invoke_handler(Shell& shell, CommandCall call, Responder respond);

// The table's view of a name: its kind, or nullopt when it is not a command.
std::optional<CommandKind> command_kind(std::string_view name);
// Every command name, in table order.
std::vector<std::string_view> command_names();

}  // namespace qs
