#include "content/render.hpp"

#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <new>

#include "content/limits.hpp"
#include "content/linear_reading.hpp"
#include "content/reader/client.hpp"
#include "content/reader/in_reader.hpp"
#include "content/sanitize.hpp"
#include "content/texts.hpp"
#include "util/app_error.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

constexpr std::string_view kPlainTextStart = "<div style=\"white-space:pre-wrap\">";
constexpr std::string_view kPlainTextEnd = "</div>";

// Compiled once per process (thread-safe static initialisation), then shared read-only.
const pcre2_code* compile_pattern(const char* pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP,
                                   &err, &offset, nullptr);
  if (!code) internal_fault("a built-in pattern does not compile");
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter serves
  return code;
}

const pcre2_code* link_pattern() {
  static const pcre2_code* code = compile_pattern(R"(https?://[^\s<>"']+)");
  return code;
}

using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

MatchData match_data_for(const pcre2_code* code) {
  MatchData md(pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
  if (!md) throw std::bad_alloc();
  return md;
}

bool is_type_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// "image/" followed by a plain subtype: only such parts are inlined as data: pictures.
bool is_inline_picture_type(std::string_view mime) {
  const size_t slash = mime.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == mime.size()) return false;
  for (size_t k = 0; k < mime.size(); ++k) {
    if (k != slash && !is_type_char(mime[k])) return false;
  }
  return mime.size() >= 6 && mime.starts_with("image/");
}

bool shows_by_content_id(std::string_view html, std::string_view content_id) {
  std::string needle = "cid:";
  needle += content_id;
  return html.find(needle) != std::string_view::npos;
}

// For each attachment, whether its id is among `ids` (sorted, distinct) and `found` there.
std::vector<bool> shown_of(const ParsedMessage& message, const std::vector<std::string_view>& ids,
                           const std::vector<bool>& found) {
  std::vector<bool> shown(message.attachments.size(), false);
  for (size_t n = 0; n < message.attachments.size(); ++n) {
    const std::optional<std::string>& id = message.attachment(n).content_id;
    if (!id) continue;
    const auto it = std::lower_bound(ids.begin(), ids.end(), std::string_view(*id));
    shown[n] = it != ids.end() && *it == *id && found[static_cast<size_t>(it - ids.begin())];
  }
  return shown;
}

// For each attachment, whether the HTML shows it: "cid:" directly followed by its content id, as
// shows_by_content_id tests it, but in one pass over the HTML for all of them. The distinct ids
// are sorted; at each "cid:" the range of ids that the following text starts with narrows one
// character at a time, so the cost per "cid:" is the length of the longest id it could be, and
// what all of them read is held to content_limits::kContentIdReadsPerByte.
std::vector<bool> shown_by_content_id(const ParsedMessage& message, std::string_view html) {
  std::vector<std::string_view> ids;
  for (size_t n = 0; n < message.attachments.size(); ++n) {
    const std::optional<std::string>& id = message.attachment(n).content_id;
    if (id && id->size() <= content_limits::kMaxContentIdBytes) ids.push_back(*id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<bool> found(ids.size(), false);
  size_t reads_left = content_limits::kContentIdReadsPerByte * html.size() + content_limits::kContentIdReadsExtra;
  size_t unfound = ids.size();
  for (size_t at = html.find("cid:"); unfound > 0 && at != std::string_view::npos; at = html.find("cid:", at + 1)) {
    const std::string_view rest = html.substr(at + 4);
    size_t lo = 0, hi = ids.size();
    for (size_t k = 0; lo < hi; ++k) {
      if (reads_left-- == 0) {
        log_line("a message's HTML names its parts' ids in more overlapping ways than are read; the rest are listed");
        return shown_of(message, ids, found);
      }
      // Distinct ids that share k characters: at most one is that long, and it sorts first.
      if (ids[lo].size() == k) {
        unfound -= found[lo] ? 0 : 1;
        found[lo++] = true;
      }
      if (lo == hi || k == rest.size()) break;
      const auto by_char = [k](std::string_view id, char c) {
        return static_cast<unsigned char>(id[k]) < static_cast<unsigned char>(c);
      };
      const auto char_before = [k](char c, std::string_view id) {
        return static_cast<unsigned char>(c) < static_cast<unsigned char>(id[k]);
      };
      const auto first = ids.begin() + static_cast<long>(lo), last = ids.begin() + static_cast<long>(hi);
      lo = static_cast<size_t>(std::lower_bound(first, last, rest[k], by_char) - ids.begin());
      hi = static_cast<size_t>(std::upper_bound(first, last, rest[k], char_before) - ids.begin());
    }
  }
  return shown_of(message, ids, found);
}

InlineImages inline_picture_map(const ParsedMessage& message, const std::vector<bool>& shown) {
  InlineImages map;
  for (size_t n = 0; n < message.attachments.size(); ++n) {
    if (!shown[n]) continue;
    const MimePart& part = message.attachment(n);
    const std::string mime = to_lower_ascii(part_content_type(part));
    if (!is_inline_picture_type(mime)) continue;
    map[*part.content_id] = "data:" + mime + ";base64," + base64_encode(part.content);
  }
  return map;
}

std::vector<std::pair<std::uint64_t, const MimePart*>> visible_attachments(const ParsedMessage& message,
                                                                           const std::vector<bool>& shown) {
  std::vector<std::pair<std::uint64_t, const MimePart*>> visible;
  for (size_t n = 0; n < message.attachments.size(); ++n) {
    if (!shown[n]) visible.emplace_back(n, &message.attachment(n));
  }
  return visible;
}

bool is_link_trailer(char c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')';
}

void append_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c; break;
    }
  }
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  append_escaped(out, text);
  return out;
}

std::string in_reader::render_plain_text(std::string_view input) {
  // Checked once here: the matcher would otherwise check the rest of the text on every call.
  std::string repaired;
  std::string_view text = input;
  if (!is_valid_utf8(text)) {
    repaired = to_valid_utf8(text);
    text = repaired;
  }
  std::string body;
  body.reserve(text.size() + 64);
  const pcre2_code* code = link_pattern();
  MatchData md = match_data_for(code);
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  size_t copied = 0;
  while (copied < text.size()) {
    const int rc = pcre2_match(code, subject, text.size(), copied, PCRE2_NO_UTF_CHECK, md.get(), nullptr);
    if (rc < 0) break;  // no further link
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    const size_t start = ov[0], end = ov[1];
    append_escaped(body, text.substr(copied, start - copied));
    size_t link_end = end;
    while (link_end > start && is_link_trailer(text[link_end - 1])) --link_end;
    const std::string link = escape_html(text.substr(start, link_end - start));
    body += "<a href=\"";
    body += link;
    body += "\">";
    body += link;
    body += "</a>";
    append_escaped(body, text.substr(link_end, end - link_end));
    copied = end;
  }
  if (copied < text.size()) append_escaped(body, text.substr(copied));
  std::string html;
  html.reserve(kPlainTextStart.size() + body.size() + kPlainTextEnd.size());
  html += kPlainTextStart;
  html += body;
  html += kPlainTextEnd;
  return html;
}

namespace {

std::string notice_html(std::string_view notice) { return "<p>" + escape_html(notice) + "</p>"; }

// What is shown when a reader could not render the body: the text, escaped, lines kept, no links
// (finding them is the reader's work).
std::string text_without_links(std::string_view text) {
  std::string html(kPlainTextStart);
  append_escaped(html, is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text));
  html += kPlainTextEnd;
  return html;
}

}  // namespace

std::optional<std::string_view> find_html_part(const ParsedMessage& message) {
  for (size_t index : message.html_body) {
    const MimePart& part = message.parts[index];
    if (part.kind == BodyKind::Html) return std::string_view(part.text);
  }
  return std::nullopt;
}

std::string join_text_parts(const ParsedMessage& message, size_t max_bytes, bool* html_failed) {
  std::string joined;
  for (size_t index : message.text_body) {
    if (joined.size() >= max_bytes) break;
    const MimePart& part = message.parts[index];
    std::string converted;
    std::string_view text;
    if (part.kind == BodyKind::Text) {
      text = cut_on_char_boundary(part.text, max_bytes - joined.size());
    } else if (part.kind == BodyKind::Html) {
      if (part.text.empty()) continue;  // no reader call for what gives no text
      converted = html_to_text(part.text, max_bytes - joined.size(), html_failed);
      if (converted.empty()) continue;
      text = converted;
    } else {
      continue;
    }
    if (!joined.empty()) joined += '\n';
    joined += text;
  }
  return joined;
}

std::optional<std::string> get_content_id(const MimePart& part) { return part.content_id; }

bool is_listed_attachment(std::optional<std::string_view> html, const MimePart& part) {
  if (!html || !part.content_id) return true;
  return !shows_by_content_id(*html, *part.content_id);
}

std::vector<std::pair<std::uint64_t, const MimePart*>> list_visible_attachments(const ParsedMessage& message,
                                                                                std::optional<std::string_view> html) {
  return visible_attachments(
      message, html ? shown_by_content_id(message, *html) : std::vector<bool>(message.attachments.size(), false));
}

std::vector<AttachmentPart> collect_attachment_parts(const ParsedMessage& message) {
  std::vector<AttachmentPart> parts;
  for (const auto& [index, part] : list_visible_attachments(message, find_html_part(message))) {
    parts.push_back({attachment_file_name(*part, index), part_content_type(*part), part->content});
  }
  return parts;
}

std::vector<Mailbox> collect_mailboxes(const std::vector<Mailbox>& list) {
  std::vector<Mailbox> out;
  out.reserve(list.size());
  for (const Mailbox& entry : list) {
    Mailbox m{std::string(trim_unicode(entry.name)), std::string(trim_unicode(entry.addr))};
    if (m.name.empty() && m.addr.empty()) continue;
    out.push_back(std::move(m));
  }
  return out;
}

in_reader::RenderedHtml in_reader::render_body_html(const std::optional<std::string_view>& html, std::string_view text,
                                                    InlineImages inline_images, RenderMode mode) {
  RenderedHtml out;
  if (!html) {
    out.html = in_reader::render_plain_text(text);
    return out;  // escaped text with anchors fetches nothing
  }
  InlineBudget budget{content_limits::kMaxInlinePictureRepeatBytes, {}, false};
  out.html = in_reader::sanitize_html(*html, std::move(inline_images), mode == RenderMode::Compose, &budget);
  out.pictures_cut = budget.cut;
  // Inline pictures fetch nothing, but their copies cost the check more to parse than the HTML
  // around them; it reads the HTML sanitised without them, which fetches what the page fetches.
  if (mode == RenderMode::Display) {
    out.has_remote = in_reader::refers_to_remote_pictures(
        budget.shown.empty() ? out.html : in_reader::sanitize_html(*html, {}, false));
  }
  return out;
}

RenderedBody unavailable_body(std::string_view cause) {
  RenderedBody body;
  body.html = notice_html(std::string(content_texts::kCannotShowNow) + " " + std::string(cause));
  return body;
}

RenderedBody render_body(const ParsedMessage& message, RenderMode mode) {
  RenderedBody body;
  if (message.read_failure == ReadFailure::Message) {
    body.html = notice_html(content_texts::kMessageNotReadSafely);
    return body;
  }
  const std::optional<std::string_view> html = find_html_part(message);
  const std::vector<bool> shown =
      html ? shown_by_content_id(message, *html) : std::vector<bool>(message.attachments.size(), false);
  std::optional<in_reader::RenderedHtml> rendered;
  if (html && message.read_failure == ReadFailure::None) {
    rendered = render_body_in_reader(html, {}, inline_picture_map(message, shown), mode);
  } else if (!html) {
    const std::string text = join_text_parts(message);
    rendered = render_body_in_reader(std::nullopt, text, {}, mode);
    if (!rendered) body.html = text_without_links(text);
  }
  if (!rendered && html) {
    body.html = text_without_links(strip_tags_linearly(*html));
  } else if (rendered) {
    body.html = std::move(rendered->html);
    body.has_remote = mode == RenderMode::Display && rendered->has_remote;
    if (rendered->pictures_cut) {
      log_line("a message refers to its inline pictures too often; the references past the limit are left out");
      // A reply's text is the compose rendering; the notice is for the reader only.
      if (mode == RenderMode::Display) body.html.insert(0, notice_html(content_texts::kPictureRepeatsNotShown));
    }
  }
  for (const auto& [index, part] : visible_attachments(message, shown)) {
    body.attachments.push_back({index, attachment_file_name(*part, index), part_content_type(*part), part->size()});
  }
  return body;
}

}  // namespace qs
