// Display rendering of a parsed message: the HTML a window shows (the sanitised HTML part, or the
// escaped plain text with its web links made clickable), the attachments the user sees, and
// whether the HTML refers to pictures on remote servers. Also the small readers of a parsed
// message that storing, reply and forward, and the attachment indexer share.
//
// Thread rules: pure functions of the parsed message; any number of threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/mime.hpp"

namespace qs {

enum class RenderMode : std::uint8_t { Display = 0, Compose = 1 };

// One visible attachment. `index` is its position among all of the message's attachments,
// counted from 0, hidden ones included: the open, save and download operations name it by this.
struct AttachmentInfo {
  std::uint64_t index = 0;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  bool operator==(const AttachmentInfo&) const = default;
};

// A visible attachment with its decoded content, borrowed from the parsed message: it lives as
// long as the ParsedMessage it came from.
struct AttachmentPart {
  std::string name;
  std::string mime;
  std::string_view content;
};
inline std::string_view attachment_content(const AttachmentPart& part) { return part.content; }

struct RenderedBody {
  std::string html;
  std::vector<AttachmentInfo> attachments;
  bool has_remote = false;  // always false in compose mode
};

// Never fails for a parsed message. A reader process renders the body: the sanitised HTML part,
// or the plain text escaped with its web links as anchors inside a block that keeps line breaks.
// When the reader fails on it, or the message says its HTML could not be read, the text of a linear
// tag-stripping reading is shown escaped, without links; for a message that could not be read at
// all (`read_failure`), a notice and no attachments.
RenderedBody render_body(const ParsedMessage& message, RenderMode mode);

// The body of a message whose reading failed for a cause that is not its own (ReaderUnavailable):
// a notice that it cannot be shown right now, with `cause`, and no attachments.
RenderedBody unavailable_body(std::string_view cause);

// The text of the first part of the HTML-body list that really is HTML.
std::optional<std::string_view> find_html_part(const ParsedMessage& message);

// The text parts joined with line feeds (HTML parts among them as plain text); no more than
// about `max_bytes` are built (the caller cuts to the exact size). `html_failed` (when given) is set
// when a reader could not turn an HTML part into text (html_to_text).
std::string join_text_parts(const ParsedMessage& message, size_t max_bytes = SIZE_MAX, bool* html_failed = nullptr);

// Text placed into display HTML: "&", "<", ">" and the double quote escaped.
std::string escape_html(std::string_view text);

// Whether display HTML makes the browser fetch a picture from another host: a src or background
// that the URL parser reads as an http or https address or one naming its own host ("//h"), or CSS
// (style attribute or element, escapes undone) naming any address other than data: or cid:.
// (remote_pictures.cpp) Checked in a reader process; false when the reader failed (the page's own
// policy still blocks what was not allowed).
bool refers_to_remote_pictures(std::string_view html);

// The part's Content-ID without its angle brackets, if it has one.
std::optional<std::string> get_content_id(const MimePart& part);

// False exactly when `html` is given and shows the part by "cid:" followed by its content id.
bool is_listed_attachment(std::optional<std::string_view> html, const MimePart& part);

// The (index, part) pairs of the attachments the user sees, in attachment order.
std::vector<std::pair<std::uint64_t, const MimePart*>> list_visible_attachments(const ParsedMessage& message,
                                                                                std::optional<std::string_view> html);

// The visible attachments (judged against the message's own HTML part) with their contents.
std::vector<AttachmentPart> collect_attachment_parts(const ParsedMessage& message);

// An address list with names and addresses trimmed of Unicode white space and empty entries left
// out. (The parser already flattens groups.)
std::vector<Mailbox> collect_mailboxes(const std::vector<Mailbox>& list);

}  // namespace qs
