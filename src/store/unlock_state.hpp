// The text the unlock window polls: "unlock", "encrypting" or "failed: " followed by the error of
// the start after the database encryption. Process-wide, behind its own mutex; empty at start.
// Any thread.
#pragma once

#include <string>

namespace qs {

void set_unlock_state(std::string text);
std::string read_unlock_state();

}  // namespace qs
