// The lines readers send for the program's log (a warning of GMime's, a part left out). A reader may
// have been taken over by its message, so what it says is bounded twice: per message, and for all
// readers together by a rate, so that no message can flood the program's log.
// Any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace qs::readers {

// What one message's readers said so far.
struct MessageLines {
  std::uint64_t kept = 0;
  std::uint64_t left_out = 0;
};

// Writes `line` (already made printable) to the log, unless its message said enough already or
// readers together are past their rate.
void log_reader_line(MessageLines& lines, std::string_view line);

// At the message's end: one line naming `what` and how many of its lines were left out, if any.
void log_lines_left_out(const MessageLines& lines, std::string_view what);

}  // namespace qs::readers
