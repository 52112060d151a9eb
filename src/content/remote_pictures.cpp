// Whether display HTML would make the browser fetch pictures from other hosts. The HTML is parsed
// as the page will parse it, so character references are decoded, and every address is read as
// the browser reads it: the URL parser's view of src and background values (so "http:\\h",
// "https:h" and a tab inside the scheme all count), and the CSS tokenizer's view of style
// attributes and style elements, where any address other than data: or cid: counts.
#include <algorithm>
#include <string>
#include <vector>

#include "content/css_urls.hpp"
#include "content/html_fragment.hpp"
#include "content/reader/in_reader.hpp"
#include "content/render.hpp"
#include "content/sanitize_url.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

bool css_address_is_remote(std::string_view address) {
  const std::string input = to_lower_ascii(url_parser_input(address));
  return !input.empty() && !input.starts_with("data:") && !input.starts_with("cid:");
}

bool css_fetches_remote(std::string_view css) { return any_css_url(css, css_address_is_remote); }

// gumbo turns a raw control character into U+FFFD where the browser keeps it (so " \x01https:h"
// stays an https address there); as a character reference gumbo keeps it too.
bool is_kept_control(char c) {
  return (c > 0 && c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') || c == 0x7F;
}

std::string with_controls_as_references(std::string_view html) {
  std::string out;
  out.reserve(html.size() + 16);
  for (char c : html) {
    if (is_kept_control(c)) {
      out += "&#" + std::to_string(static_cast<int>(c)) + ";";
    } else {
      out += c;
    }
  }
  return out;
}

bool element_fetches_remote(const GumboElement& element) {
  for (unsigned k = 0; k < element.attributes.length; ++k) {
    const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[k]);
    const std::string_view name = attribute->name;
    if ((name == "src" || name == "background") && names_remote_host(attribute->value)) return true;
    if (name == "style" && css_fetches_remote(attribute->value)) return true;
  }
  if (element.tag != GUMBO_TAG_STYLE) return false;
  for (unsigned k = 0; k < element.children.length; ++k) {
    const auto* child = static_cast<const GumboNode*>(element.children.data[k]);
    if (child->type == GUMBO_NODE_TEXT && css_fetches_remote(child->v.text.text)) return true;
  }
  return false;
}

}  // namespace

bool in_reader::refers_to_remote_pictures(std::string_view html) {
  if (html.empty()) return false;
  std::string referenced;
  if (std::any_of(html.begin(), html.end(), is_kept_control)) {
    referenced = with_controls_as_references(html);
    html = referenced;
  }
  const HtmlFragment fragment(html);
  if (!fragment.root()) return false;
  std::vector<const GumboNode*> stack{fragment.root()};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    if (element_fetches_remote(node->v.element)) return true;
    const GumboVector& children = node->v.element.children;
    for (unsigned k = children.length; k > 0; --k) stack.push_back(static_cast<const GumboNode*>(children.data[k - 1]));
  }
  return false;
}

}  // namespace qs
