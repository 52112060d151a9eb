#include "content/message_summary.hpp"

#include "util/text.hpp"

namespace qs {

std::string make_preview(std::string_view body) {
  constexpr size_t kCollectBytes = 240;
  constexpr size_t kPreviewChars = 200;
  std::string collected;
  size_t pos = 0;
  while (pos <= body.size() && collected.size() <= kCollectBytes) {
    size_t nl = body.find('\n', pos);
    std::string_view line = body.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? body.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_unicode(line);
    if (line.empty() || line.front() == '>') continue;
    if (!collected.empty()) collected += ' ';
    collected += line;
  }
  // Collapse every run of white space into one space.
  std::string out;
  out.reserve(collected.size());
  bool in_space = false;
  for (size_t i = 0; i < collected.size();) {
    const size_t start = i;
    const char32_t c = next_code_point(collected, i);
    if (is_white_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out += ' ';
    in_space = false;
    out.append(collected, start, i - start);
  }
  return truncate_chars(out, kPreviewChars);
}

std::optional<std::string> first_in_reply_to(const ParsedMessage& msg) {
  if (msg.in_reply_to.empty()) return std::nullopt;
  return msg.in_reply_to.front();
}

std::vector<std::string> imap_flags_for(bool seen, bool flagged) {
  std::vector<std::string> flags;
  if (seen) flags.emplace_back("\\Seen");
  if (flagged) flags.emplace_back("\\Flagged");
  return flags;
}

}  // namespace qs
