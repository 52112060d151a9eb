// Text of a PDF file, extracted by poppler in a child process: the program quillstork-pdf-text,
// which lies beside the running program. The child may grow its address space by at most
// kPdfChildMemory bytes and is killed after kPdfTimeout, so a hostile file that makes the parser
// crash, loop or swell costs one child and gives no text; the program goes on. The child is a
// program of its own rather than a bare fork: a fork of this many-threaded process may inherit a
// lock another thread held (an allocator's, a library's) and wait on it forever.
// Any thread; each call starts its own child and waits for it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

inline constexpr std::size_t kPdfChildMemory = 512u << 20;
inline constexpr std::chrono::seconds kPdfTimeout{20};
// The most text a child hands back.
inline constexpr std::size_t kPdfTextBytes = 16u << 20;

// The PDF's page texts, pages separated by a line feed; none when the file cannot be read, has no
// text, or the child crashed, ran out of memory or time, or could not be started (logged once).
// Tests on a loaded machine may give the child longer.
std::optional<std::string> extract_pdf_text(std::string_view pdf_bytes,
                                            std::chrono::milliseconds timeout = kPdfTimeout);

// The child machinery on its own: runs `argv` (argv[0] a path) with `input` on its standard input
// and its standard error silenced, and answers what it wrote to its standard output, cut on a
// character boundary at `max_bytes`; none when it did not exit with status 0 within `timeout` or
// could not be started.
struct ChildLimits {
  std::chrono::milliseconds timeout = kPdfTimeout;
  std::size_t max_bytes = kPdfTextBytes;
};
std::optional<std::string> run_limited_program(const std::vector<std::string>& argv, std::string_view input,
                                               const ChildLimits& limits = {});

}  // namespace qs
