// HTML to plain text: a walk over gumbo's tree of the fragment, parsed behind the same nesting
// guard as the sanitiser's (html_fragment.hpp), so the tree stays shallow and in proportion to
// the input whatever the markup.
#include <gumbo.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "content/html_fragment.hpp"
#include "content/limits.hpp"
#include "content/mime.hpp"
#include "content/reader/in_reader.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

// How an element's text treats white space, as CSS `white-space` says: runs collapsed to one
// space (normal, nowrap), line breaks kept and the rest collapsed (pre-line), or all kept (pre,
// pre-wrap, break-spaces). The plain-text display form of a message is a pre-wrap block.
enum class WhiteSpace { Collapse, KeepBreaks, Preserve };

// Collects text with collapsed white space, pending line breaks and "> " quote prefixes.
class TextWriter {
 public:
  // Stops taking text once `max_bytes` are written: a caller that keeps only so much never has
  // more built.
  explicit TextWriter(size_t max_bytes) : max_bytes_(max_bytes) {}

  bool full() const { return out_.size() >= max_bytes_; }

  // Characters are written re-encoded: gumbo can hand out invalid UTF-8 (a numeric character
  // reference that overflows), which must not reach the result.
  void text(std::string_view s, WhiteSpace mode) {
    size_t i = 0;
    while (i < s.size() && !full()) {
      const char32_t c = next_code_point(s, i);
      if (c == '\n' && mode != WhiteSpace::Collapse) {
        // A kept line break: every one counts, so blank lines stay as written.
        ++pending_breaks_;
        pending_space_ = false;
      } else if (mode != WhiteSpace::Preserve && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')) {
        pending_space_ = true;
      } else {
        flush();
        if (full()) break;
        put(c == 0xA0 ? U' ' : c);
      }
    }
  }

  void space() { pending_space_ = true; }
  void block(int breaks) { pending_breaks_ = std::max(pending_breaks_, breaks); }
  void line_break() {
    if (pending_breaks_ < 2) ++pending_breaks_;
  }
  void enter_quote() { ++quote_depth_; }
  void leave_quote() {
    if (quote_depth_ > 0) --quote_depth_;
  }
  // Writes what stands before a list item's text once the item's first word arrives.
  void set_marker(std::string marker) { marker_ = std::move(marker); }

  std::string finish() {
    // Spaces left at line ends (from no-break spaces) and trailing blank lines go.
    std::string out;
    out.reserve(out_.size());
    size_t start = 0;
    while (start <= out_.size()) {
      size_t end = out_.find('\n', start);
      if (end == std::string::npos) end = out_.size();
      std::string_view line(out_.data() + start, end - start);
      while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
      out.append(line);
      if (end == out_.size()) break;
      out += '\n';
      start = end + 1;
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    if (out.size() > max_bytes_) out.resize(cut_on_char_boundary(out, max_bytes_).size());
    return out;
  }

 private:
  void flush() {
    if (!out_.empty()) {
      if (pending_breaks_ > 0) {
        for (int k = 0; k < pending_breaks_ && !full(); ++k) {
          // A blank line inside a quote keeps the quote's marks; one that leads into it does not.
          if (k > 0) append_quote_marks(std::min(quote_depth_, last_line_depth_));
          new_line();
        }
      } else if (pending_space_ && !at_line_start_) {
        out_ += ' ';
      }
    }
    pending_breaks_ = 0;
    pending_space_ = false;
    if (!marker_.empty()) {
      put(marker_);
      marker_.clear();
    }
  }

  void new_line() {
    out_ += '\n';
    at_line_start_ = true;
  }

  // One "> " per level, as mail readers write a quote ("> > " two deep), up to a fixed depth so
  // a line costs the same however deep it sits; finish() takes the space off a line that holds
  // nothing else.
  void append_quote_marks(int depth) {
    const int marks = std::min(depth, static_cast<int>(content_limits::kMaxQuoteMarks));
    for (int k = 0; k < marks; ++k) out_ += "> ";
  }

  void start_text() {
    if (at_line_start_) {
      append_quote_marks(quote_depth_);
      last_line_depth_ = quote_depth_;
    }
    at_line_start_ = false;
  }
  void put(std::string_view s) {
    start_text();
    out_.append(s);
  }
  void put(char32_t c) {
    start_text();
    append_utf8(out_, c);
  }

  size_t max_bytes_;
  std::string out_;
  int pending_breaks_ = 0;
  bool pending_space_ = false;
  bool at_line_start_ = true;
  int quote_depth_ = 0;
  int last_line_depth_ = 0;  // the quote depth of the last line that got text
  std::string marker_;
};

bool is_skipped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_OBJECT: return true;
    default: return false;
  }
}

// Line breaks around an element: 2 for paragraphs and the like, 1 for other blocks, 0 inline.
int block_breaks(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_HR: return 2;
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT: return 1;
    default: return 0;
  }
}

// The white-space value that a style attribute sets, if it sets one the text cares about; the
// last declaration wins, as in CSS.
std::optional<WhiteSpace> declared_white_space(std::string_view style) {
  std::optional<WhiteSpace> found;
  size_t start = 0;
  while (start <= style.size()) {
    size_t end = style.find(';', start);
    if (end == std::string_view::npos) end = style.size();
    const std::string_view declaration = style.substr(start, end - start);
    start = end + 1;
    const size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    if (to_lower_ascii(trim_unicode(declaration.substr(0, colon))) != "white-space") continue;
    std::string value = to_lower_ascii(trim_unicode(declaration.substr(colon + 1)));
    constexpr std::string_view kImportant = "!important";
    if (value.ends_with(kImportant)) value = trim_unicode(value.substr(0, value.size() - kImportant.size()));
    if (value == "pre" || value == "pre-wrap" || value == "break-spaces") {
      found = WhiteSpace::Preserve;
    } else if (value == "pre-line") {
      found = WhiteSpace::KeepBreaks;
    } else if (value == "normal" || value == "nowrap" || value == "initial") {
      found = WhiteSpace::Collapse;
    }
  }
  return found;
}

// An element's white-space: its style's, else its tag's, else its parent's (the property inherits).
WhiteSpace white_space_of(const GumboElement& element, WhiteSpace parent) {
  if (const GumboAttribute* style = gumbo_get_attribute(&element.attributes, "style")) {
    if (std::optional<WhiteSpace> declared = declared_white_space(style->value)) return *declared;
  }
  switch (element.tag) {
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_TEXTAREA: return WhiteSpace::Preserve;
    default: return parent;
  }
}

struct Visit {
  const GumboNode* node;
  bool closing;
};

void walk_tree(const GumboNode* root, TextWriter& w) {
  std::vector<Visit> stack{{root, false}};
  std::vector<int> counters;                            // per open list: the next number of an <ol>, 0 for a <ul>
  std::vector<WhiteSpace> modes{WhiteSpace::Collapse};  // per open element
  while (!stack.empty() && !w.full()) {
    Visit v = stack.back();
    stack.pop_back();
    const GumboNode* n = v.node;
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      w.text(n->v.text.text, modes.back());
      continue;
    }
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT && n->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboTag tag = n->type == GUMBO_NODE_DOCUMENT ? GUMBO_TAG_UNKNOWN : n->v.element.tag;
    if (v.closing) {
      modes.pop_back();
      if (tag == GUMBO_TAG_BLOCKQUOTE) w.leave_quote();
      if (tag == GUMBO_TAG_OL || tag == GUMBO_TAG_UL) counters.pop_back();
      if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) w.space();
      w.block(block_breaks(tag));
      continue;
    }
    if (is_skipped(tag)) continue;
    if (tag == GUMBO_TAG_BR) {
      w.line_break();
      continue;
    }
    w.block(block_breaks(tag));
    if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH) w.space();
    modes.push_back(n->type == GUMBO_NODE_DOCUMENT ? modes.back() : white_space_of(n->v.element, modes.back()));
    if (tag == GUMBO_TAG_BLOCKQUOTE) w.enter_quote();
    if (tag == GUMBO_TAG_OL) counters.push_back(1);
    if (tag == GUMBO_TAG_UL) counters.push_back(0);
    if (tag == GUMBO_TAG_LI) {
      if (!counters.empty() && counters.back() > 0) {
        w.set_marker(std::to_string(counters.back()++) + ". ");
      } else {
        w.set_marker("- ");
      }
    }
    const GumboVector& children = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
    stack.push_back({n, true});
    for (unsigned i = children.length; i > 0; --i) {
      stack.push_back({static_cast<const GumboNode*>(children.data[i - 1]), false});
    }
  }
}

}  // namespace

std::string in_reader::html_to_text(std::string_view html, size_t max_bytes) {
  const HtmlFragment fragment(html);
  if (!fragment.root()) return {};
  TextWriter w(max_bytes);
  walk_tree(fragment.root(), w);
  return w.finish();
}

}  // namespace qs
