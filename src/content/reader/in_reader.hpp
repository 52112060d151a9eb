// The readers of strangers' bytes that run C parsers on them (GMime, gumbo, libzip, iconv and
// PCRE2 through them). They run inside a reader process (serve.hpp), never in the program:
// the public functions of the same names (mime.hpp, sanitize.hpp, render.hpp, attachment_text.hpp)
// send the work to a reader. Tests of the parsers themselves, benchmarks and fuzzers may call them
// here. The content limits (limits.hpp) bound their cost; the reader's deadline and memory ceiling
// are what makes a miss of those bounds harmless.
// Any thread, any number at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "content/attachment_text.hpp"
#include "content/mime.hpp"
#include "content/render.hpp"
#include "content/sanitize.hpp"

namespace qs::in_reader {

std::optional<ParsedMessage> parse_message(std::string_view raw);
std::optional<std::string> read_message_id(std::string_view raw);
std::string html_to_text(std::string_view html, size_t max_bytes = SIZE_MAX);
std::string sanitize_html(std::string_view html, InlineImages inline_images, bool compose_mode,
                          InlineBudget* budget = nullptr);
bool refers_to_remote_pictures(std::string_view html);
std::string render_plain_text(std::string_view text);

// The body of a rendering (render.hpp): the sanitised `html` with the pictures it shows by "cid:",
// or, without HTML, the plain `text` with its links made clickable; whether it fetches remote
// pictures (display only); whether references to pictures were cut.
struct RenderedHtml {
  std::string html;
  bool has_remote = false;
  bool pictures_cut = false;
};
RenderedHtml render_body_html(const std::optional<std::string_view>& html, std::string_view text,
                              InlineImages inline_images, RenderMode mode);

// The text of an office file's members (docx, xlsx, pptx, odt, ods, odp by extension); none for
// another extension or when the archive has no text.
std::optional<std::string> office_text(std::string_view extension, std::string_view zip_bytes, ZipBudget& budget);

}  // namespace qs::in_reader
