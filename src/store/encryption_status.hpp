// The process-wide encryption status text shown by the settings and recovery panes: "on",
// "encrypting {}%", "on ({} files could not be encrypted; ...)", or "off: " and a reason. Empty at
// start, which reads as "on".
// Any thread; one mutex, held only while the text is replaced or copied.
#pragma once

#include <string>

namespace qs {

void set_encryption_status(std::string text);
void set_encryption_on();
// A copy of the text, or "on" while it is empty.
std::string read_encryption_status();

}  // namespace qs
