// One line of the program's own diagnostics on standard error, for what it goes on without: a
// queued change the server refused, a missing tray, an attachment the indexer could not read.
// Any thread; the line goes out in one write, so lines of two threads never interleave.
#pragma once

#include <string_view>

namespace qs {

// Writes "[quillstork] " + text + "\n". Never throws.
void log_line(std::string_view text) noexcept;

// For a process whose standard error leads nowhere (a reader process hands its lines to the
// program): from now on log_line gives the text to `sink` instead. Set once, before other threads.
using LogSink = void (*)(std::string_view text) noexcept;
void set_log_sink(LogSink sink) noexcept;

}  // namespace qs
