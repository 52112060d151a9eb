// The content layer's own calls to a reader process (pool.hpp) that are no public function
// of another header: the body of a rendering and the text of an office file. The public ones
// (parse_message, read_message_id, html_to_text, sanitize_html, refers_to_remote_pictures) are
// declared where they always were. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "content/reader/in_reader.hpp"
#include "content/reader/lockdown.hpp"

namespace qs {

// in_reader::render_body_html in a reader; none when the reader failed.
std::optional<in_reader::RenderedHtml> render_body_in_reader(const std::optional<std::string_view>& html,
                                                             std::string_view text, const InlineImages& inline_images,
                                                             RenderMode mode);

// in_reader::office_text in a reader; none when the archive gave no text or the reader failed.
std::optional<std::string> office_text_in_reader(std::string_view extension, std::string_view zip_bytes,
                                                 ZipBudget& budget);

// What a reader's lockdown refused when the reader tried it (lockdown.hpp): a socket, a new
// file, a process, a thread, reading `parent_fd` and the /proc entries of the process `parent_pid`,
// reading `named_file`, out-of-band data on its channel, a priority-inheritance futex and the
// processors of `parent_pid`. None when the call failed.
std::optional<reader_lockdown::ProbeResult> probe_reader_lockdown(int parent_pid, int parent_fd,
                                                                  const std::string& named_file);

}  // namespace qs
