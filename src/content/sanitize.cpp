// The tree walk and the serialiser. gumbo parses the fragment; one iterative walk then writes the
// kept elements straight into the output, so depth never touches the C++ stack.
#include "content/sanitize.hpp"

#include <gumbo.h>

#include <vector>

#include "content/html_fragment.hpp"
#include "content/reader/in_reader.hpp"
#include "content/sanitize_policy.hpp"
#include "content/sanitize_url.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

std::string element_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  if (piece.data == nullptr || piece.length == 0) return {};
  gumbo_tag_from_original_text(&piece);
  return to_lower_ascii(std::string_view(piece.data, piece.length));
}

bool url_allowed(std::string_view value) {
  const UrlParse url = parse_url_shape(value);
  switch (url.shape) {
    case UrlShape::Relative: return true;
    case UrlShape::Absolute: return is_allowed_scheme(url.scheme);
    case UrlShape::Invalid: return false;
  }
  return false;
}

class FragmentWriter {
 public:
  FragmentWriter(const RemoteFilter& hook, size_t size_hint) : hook_(hook) { out_.reserve(size_hint + size_hint / 8); }

  void write_children(const GumboNode* root) {
    struct Frame {
      const GumboVector* children;
      unsigned next;
      std::string_view close_tag;  // empty for an unwrapped element
      bool raw_text;               // children are the text of a style element
    };
    std::vector<Frame> stack;
    stack.push_back({&root->v.element.children, 0, {}, false});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.children->length) {
        if (!frame.close_tag.empty()) {
          out_ += "</";
          out_ += frame.close_tag;
          out_ += '>';
        }
        stack.pop_back();
        continue;
      }
      const auto* node = static_cast<const GumboNode*>(frame.children->data[frame.next++]);
      const bool raw_text = frame.raw_text;
      switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
          if (raw_text) {
            write_style_text(node->v.text.text);
          } else {
            write_text(node->v.text.text);
          }
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboElement& element = node->v.element;
          const std::string name = element_name(element);
          if (is_removed_with_content(name, hook_.compose_mode)) break;
          const std::string_view tag = kept_tag(element, name);
          if (tag.empty()) {
            // Not allowed: the element goes, its children take its place.
            stack.push_back({&element.children, 0, {}, raw_text});
            break;
          }
          write_start_tag(element, tag);
          if (!is_void_element(tag)) stack.push_back({&element.children, 0, tag, tag == "style"});
          break;
        }
        case GUMBO_NODE_COMMENT:
        case GUMBO_NODE_DOCUMENT: break;
      }
    }
  }

  std::string take() { return std::move(out_); }

 private:
  // The allowed tag's own spelling (static storage), or empty when the element does not stay.
  // Only HTML elements stay: an SVG or MathML element of the same name is another element, and
  // keeping one outside its parent would change how the output parses again.
  std::string_view kept_tag(const GumboElement& element, const std::string& name) const {
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML) return {};
    return allowed_tag_name(name, hook_.compose_mode);
  }

  void write_start_tag(const GumboElement& element, std::string_view tag) {
    out_ += '<';
    out_ += tag;
    for (unsigned k = 0; k < element.attributes.length; ++k) {
      const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[k]);
      if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
      const std::string_view name = attribute->name;
      if (!is_allowed_attribute(tag, name)) continue;
      const std::string_view value = attribute->value;
      if (is_url_attribute(name) && !url_allowed(value)) continue;
      write_filtered_attribute(tag, name, value);
    }
    if (tag == "a") write_filtered_attribute(tag, "rel", kLinkRel);
    out_ += '>';
  }

  void write_filtered_attribute(std::string_view tag, std::string_view name, std::string_view value) {
    FilterAnswer answer = remote_filter(hook_, tag, name, value);
    if (answer.verdict == FilterVerdict::Remove) return;
    out_ += ' ';
    out_ += name;
    out_ += "=\"";
    write_attribute_value(answer.verdict == FilterVerdict::Replace ? std::string_view(answer.value) : value);
    out_ += '"';
  }

  void write_attribute_value(std::string_view value) {
    size_t copied = 0;
    for (size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      const char* escape = nullptr;
      size_t width = 1;
      if (c == '&') {
        escape = "&amp;";
      } else if (c == '"') {
        escape = "&quot;";
      } else if (c == '\xC2' && i + 1 < value.size() && value[i + 1] == '\xA0') {
        escape = "&nbsp;";
        width = 2;
      } else {
        continue;
      }
      out_.append(value, copied, i - copied);
      out_ += escape;
      i += width - 1;
      copied = i + 1;
    }
    out_.append(value, copied);
  }

  void write_text(std::string_view text) {
    size_t copied = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const char* escape = nullptr;
      size_t width = 1;
      if (c == '&') {
        escape = "&amp;";
      } else if (c == '<') {
        escape = "&lt;";
      } else if (c == '>') {
        escape = "&gt;";
      } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
        escape = "&nbsp;";
        width = 2;
      } else {
        continue;
      }
      out_.append(text, copied, i - copied);
      out_ += escape;
      i += width - 1;
      copied = i + 1;
    }
    out_.append(text, copied);
  }

  // Style text is written as it is. The parser ends a style element at its end tag, so the text
  // cannot hold one; should it ever, "<\/style" (the same CSS) keeps the element closed.
  void write_style_text(std::string_view text) {
    size_t copied = 0;
    for (size_t k = text.find("</"); k != std::string_view::npos; k = text.find("</", k + 2)) {
      if (to_lower_ascii(text.substr(k + 2, 5)) != "style") continue;
      out_.append(text, copied, k + 1 - copied);
      out_ += '\\';
      copied = k + 1;
    }
    out_.append(text, copied);
  }

  const RemoteFilter& hook_;
  std::string out_;
};

}  // namespace

std::string in_reader::sanitize_html(std::string_view html, InlineImages inline_images, bool compose_mode,
                                     InlineBudget* budget) {
  if (html.empty()) return {};
  const HtmlFragment fragment(html);
  if (!fragment.root()) return {};

  const RemoteFilter hook{inline_images, compose_mode, budget};
  FragmentWriter writer(hook, html.size());
  writer.write_children(fragment.root());
  std::string out = writer.take();
  // gumbo turns an out-of-range numeric character reference ("&#2222222222;") into bytes that are
  // not UTF-8; the page and the JSON writer both need valid text.
  if (!is_valid_utf8(out)) out = to_valid_utf8(out);
  return out;
}

}  // namespace qs
