// Text of a PDF file, extracted by poppler in a forked child process: the child may grow its address
// space by at most kPdfChildMemory bytes and is killed after kPdfTimeout, so a hostile file that
// makes the parser crash, loop or swell costs one child and gives no text; the program goes on.
// Any thread; each call forks its own child and waits for it. The child runs only the extraction
// and ends with _exit, touching nothing the parent's other threads may hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

inline constexpr std::size_t kPdfChildMemory = 512u << 20;
inline constexpr std::chrono::seconds kPdfTimeout{20};
// The most text a child hands back.
inline constexpr std::size_t kPdfTextBytes = 16u << 20;

// The PDF's page texts, pages separated by a line feed; none when the file cannot be read, has no
// text, or the child crashed, ran out of memory or time.
std::optional<std::string> extract_pdf_text(std::string_view pdf_bytes);

// The child machinery on its own: runs `work` in a forked child under the memory limit and the time
// limit and answers its text (at most `max_bytes`); none when the child ended any other way than
// returning. A `work` that gives nullopt also gives none.
struct ChildLimits {
  std::size_t memory = kPdfChildMemory;
  std::chrono::milliseconds timeout = kPdfTimeout;
  std::size_t max_bytes = kPdfTextBytes;
};
std::optional<std::string> run_in_limited_child(const std::function<std::optional<std::string>()>& work,
                                                const ChildLimits& limits = {});

}  // namespace qs
