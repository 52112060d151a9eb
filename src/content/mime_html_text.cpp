// HTML to plain text: a walk over gumbo's tree, with a linear fallback for pathological nesting.
//
// Gumbo's tree building costs time in proportion to the depth of open elements for every tag, so
// a few hundred kilobytes of nested <div>s take seconds. Input whose estimated nesting passes
// kMaxNesting is read by a plain tag stripper instead; ordinary mail never comes close.
#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "content/mime.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

constexpr int kMaxNesting = 256;

// How an element's text treats white space, as CSS `white-space` says: runs collapsed to one
// space (normal, nowrap), line breaks kept and the rest collapsed (pre-line), or all kept (pre,
// pre-wrap, break-spaces). The plain-text display form of a message is a pre-wrap block.
enum class WhiteSpace { Collapse, KeepBreaks, Preserve };

// Collects text with collapsed white space, pending line breaks and "> " quote prefixes.
class TextWriter {
 public:
  // Characters are written re-encoded: gumbo can hand out invalid UTF-8 (a numeric character
  // reference that overflows), which must not reach the result.
  void text(std::string_view s, WhiteSpace mode) {
    size_t i = 0;
    while (i < s.size()) {
      const char32_t c = next_code_point(s, i);
      if (c == '\n' && mode != WhiteSpace::Collapse) {
        // A kept line break: every one counts, so blank lines stay as written.
        ++pending_breaks_;
        pending_space_ = false;
      } else if (mode != WhiteSpace::Preserve && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f')) {
        pending_space_ = true;
      } else {
        flush();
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
    return out;
  }

 private:
  void flush() {
    if (!out_.empty()) {
      if (pending_breaks_ > 0) {
        for (int k = 0; k < pending_breaks_; ++k) {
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

  // One "> " per level, as mail readers write a quote ("> > " two deep); finish() takes the
  // space off a line that holds nothing else.
  void append_quote_marks(int depth) {
    for (int k = 0; k < depth; ++k) out_ += "> ";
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
  while (!stack.empty()) {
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

// ---- Estimating nesting, and the fallback for input that nests too deep ----

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':'; }

// Elements that never hold content, or whose end tag may be left out: neither deepens the tree
// without bound in gumbo.
bool counts_for_nesting(std::string_view name) {
  static constexpr const char* kFlat[] = {
      "area",  "base",  "br",     "col",      "embed", "hr", "img", "input", "link", "meta", "param",  "source",
      "track", "wbr",   "keygen", "p",        "li",    "dt", "dd",  "tr",    "td",   "th",   "option", "optgroup",
      "tbody", "thead", "tfoot",  "colgroup", "rb",    "rt", "rp",  "html",  "head", "body"};
  for (const char* f : kFlat) {
    if (name == f) return false;
  }
  return true;
}

bool is_raw_text(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp";
}

struct Tag {
  std::string name;  // lower case
  bool end = false;
  bool self_closing = false;
  size_t after = 0;  // position after the closing '>'
};

// Reads the tag that starts at html[i] == '<'; nothing when it is not a tag (text "<").
std::optional<Tag> read_tag(std::string_view html, size_t i) {
  Tag t;
  size_t k = i + 1;
  if (k < html.size() && html[k] == '/') {
    t.end = true;
    ++k;
  }
  if (k >= html.size() || !std::isalpha(static_cast<unsigned char>(html[k]))) return std::nullopt;
  while (k < html.size() && is_name_char(html[k]))
    t.name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[k++])));
  char quote = 0;
  for (; k < html.size(); ++k) {
    char c = html[k];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      t.self_closing = k > i && html[k - 1] == '/';
      t.after = k + 1;
      return t;
    }
  }
  t.after = html.size();
  return t;
}

// Position after the end tag of a raw-text element opened before `from`.
size_t skip_raw_text(std::string_view html, size_t from, const std::string& name) {
  for (size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
    std::string_view rest = html.substr(at + 2);
    if (rest.size() >= name.size() && to_lower_ascii(rest.substr(0, name.size())) == name) {
      size_t close = html.find('>', at);
      return close == std::string_view::npos ? html.size() : close + 1;
    }
  }
  return html.size();
}

size_t skip_comment(std::string_view html, size_t i) {
  size_t end = html.find("-->", i + 4);
  return end == std::string_view::npos ? html.size() : end + 3;
}

bool nests_too_deep(std::string_view html) {
  int depth = 0;
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.substr(i).starts_with("<!--")) {
      i = skip_comment(html, i);
      continue;
    }
    std::optional<Tag> t = read_tag(html, i);
    if (!t) {
      ++i;
      continue;
    }
    i = t->after;
    if (!counts_for_nesting(t->name)) continue;
    if (t->end) {
      if (depth > 0) --depth;
    } else if (is_raw_text(t->name)) {
      i = skip_raw_text(html, i, t->name);
    } else if (!t->self_closing && ++depth > kMaxNesting) {
      return true;
    }
  }
  return false;
}

// The character references most mail uses; others stay as written.
std::string decode_references(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i++];
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    char32_t c = 0;
    if (name == "amp")
      c = '&';
    else if (name == "lt")
      c = '<';
    else if (name == "gt")
      c = '>';
    else if (name == "quot")
      c = '"';
    else if (name == "apos")
      c = '\'';
    else if (name == "nbsp")
      c = 0xA0;
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x' || name[1] == 'X';
      std::string digits(name.substr(hex ? 2 : 1));
      if (!digits.empty() &&
          digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") == std::string::npos) {
        unsigned long v = std::stoul(digits, nullptr, hex ? 16 : 10);
        c = (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) ? 0xFFFD : static_cast<char32_t>(v);
      }
    }
    if (c == 0) {
      out += s[i++];
      continue;
    }
    append_utf8(out, c);
    i = semi + 1;
  }
  return out;
}

void strip_tags(std::string_view html, TextWriter& w) {
  size_t i = 0;
  while (i < html.size()) {
    size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) lt = html.size();
    if (lt > i) w.text(decode_references(html.substr(i, lt - i)), WhiteSpace::Collapse);
    if (lt == html.size()) break;
    if (html.substr(lt).starts_with("<!--")) {
      i = skip_comment(html, lt);
      continue;
    }
    std::optional<Tag> t = read_tag(html, lt);
    if (!t) {
      w.text("<", WhiteSpace::Collapse);
      i = lt + 1;
      continue;
    }
    i = t->after;
    if (!t->end && (is_raw_text(t->name) || t->name == "head")) {
      if (t->name != "textarea" && t->name != "xmp") {
        i = skip_raw_text(html, i, t->name);
        continue;
      }
    }
    if (t->name == "br") {
      w.line_break();
    } else if (t->name == "td" || t->name == "th") {
      w.space();
    } else {
      static constexpr const char* kBlocks[] = {"p",  "div", "li",         "tr",  "table", "h1", "h2", "h3", "h4",
                                                "h5", "h6",  "blockquote", "pre", "ul",    "ol", "hr", "dt", "dd"};
      for (const char* b : kBlocks) {
        if (t->name == b) w.block(1);
      }
    }
  }
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string repaired;
  std::string_view input = html;
  if (!is_valid_utf8(html)) input = repaired = to_valid_utf8(html);
  TextWriter w;
  if (nests_too_deep(input)) {
    strip_tags(input, w);
    return w.finish();
  }
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // kept errors copy the open-element stack: quadratic memory on bad input
  GumboOutput* output = gumbo_parse_with_options(&options, input.data(), input.size());
  if (!output) return {};
  walk_tree(output->document, w);
  gumbo_destroy_output(&options, output);
  return w.finish();
}

}  // namespace qs
