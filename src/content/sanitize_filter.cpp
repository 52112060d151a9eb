// The attribute hook: inline pictures, links to data and cid addresses, and (compose mode) remote
// pictures, classes and styles that could fetch pictures.
#include "content/sanitize.hpp"
#include "content/sanitize_url.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

FilterAnswer keep() { return {FilterVerdict::Keep, {}}; }
FilterAnswer remove() { return {FilterVerdict::Remove, {}}; }
FilterAnswer replace(std::string value) { return {FilterVerdict::Replace, std::move(value)}; }

// Tabs and line breaks out everywhere, C0 controls and spaces off the front, Unicode white
// space off the end: what a browser would make of the address.
std::string trimmed_address(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  size_t start = 0;
  while (start < out.size() && static_cast<unsigned char>(out[start]) <= 0x20) ++start;
  out.erase(0, start);
  out.resize(trim_end_white_space(out).size());
  return out;
}

// The first 12 characters in ASCII lower case; the address tests only look at these.
std::string address_head(std::string_view trimmed) { return to_lower_ascii(truncate_chars(trimmed, 12)); }

bool style_may_fetch(std::string_view style) {
  const std::string lower = to_lower_ascii(style);
  return lower.find("url") != std::string::npos || lower.find("image") != std::string::npos ||
         lower.find("src(") != std::string::npos || lower.find('\\') != std::string::npos;
}

}  // namespace

bool InlineBudget::take(const std::string& id, size_t bytes) {
  if (shown.insert(id).second) return true;
  if (bytes > repeat_bytes_left) {
    cut = true;
    return false;
  }
  repeat_bytes_left -= bytes;
  return true;
}

FilterAnswer remote_filter(const RemoteFilter& hook, std::string_view /*element*/, std::string_view attribute,
                           std::string_view value) {
  if (hook.compose_mode && attribute == "class") return remove();
  if (hook.compose_mode && attribute == "style") return style_may_fetch(value) ? remove() : keep();
  const bool is_href = attribute == "href";
  if (!is_href && attribute != "src" && attribute != "background") return keep();

  const std::string trimmed = trimmed_address(value);
  const std::string head = address_head(trimmed);
  if (is_href) return head.starts_with("data:") || head.starts_with("cid:") ? remove() : keep();

  if (head.starts_with("cid:")) {
    auto found = hook.inline_images.find(trimmed.substr(4));
    if (found == hook.inline_images.end()) return remove();
    if (hook.budget && !hook.budget->take(found->first, found->second.size())) return remove();
    return replace(found->second);
  }
  if (head.starts_with("data:")) return head.starts_with("data:image/") ? keep() : remove();
  if (!hook.compose_mode) return keep();
  // Read as the browser reads it, so "\\host\x" and "/\host" count as well.
  if (head.starts_with("http:") || head.starts_with("https:") || names_remote_host(value))
    return replace(std::string(kRemotePrefix) + trimmed);
  return keep();
}

}  // namespace qs
