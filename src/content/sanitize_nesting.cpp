#include "content/sanitize_nesting.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "util/log.hpp"

namespace qs {

namespace {

using NameSet = std::unordered_set<std::string_view>;

const NameSet& void_elements() {
  static const NameSet s = {"area",  "base",     "basefont", "bgsound", "br",    "col",    "embed",
                            "frame", "hr",       "image",    "img",     "input", "keygen", "link",
                            "meta",  "menuitem", "param",    "source",  "track", "wbr"};
  return s;
}

// Their content is text up to the matching end tag.
const NameSet& raw_text_elements() {
  static const NameSet s = {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"};
  return s;
}

const NameSet& formatting_elements() {
  static const NameSet s = {"a",    "b", "big",   "code",   "em",     "font", "i",
                            "nobr", "s", "small", "strike", "strong", "tt",   "u"};
  return s;
}

const NameSet& special_elements() {
  static const NameSet s = {
      "address",  "applet",   "area",     "article", "aside",  "base",     "basefont",   "bgsound",   "blockquote",
      "body",     "br",       "button",   "caption", "center", "col",      "colgroup",   "dd",        "details",
      "dir",      "div",      "dl",       "dt",      "embed",  "fieldset", "figcaption", "figure",    "footer",
      "form",     "frame",    "frameset", "h1",      "h2",     "h3",       "h4",         "h5",        "h6",
      "head",     "header",   "hgroup",   "hr",      "html",   "iframe",   "img",        "input",     "isindex",
      "keygen",   "li",       "link",     "listing", "main",   "marquee",  "menu",       "meta",      "nav",
      "noembed",  "noframes", "noscript", "object",  "ol",     "p",        "param",      "plaintext", "pre",
      "script",   "section",  "select",   "source",  "style",  "summary",  "table",      "tbody",     "td",
      "template", "textarea", "tfoot",    "th",      "thead",  "title",    "tr",         "track",     "ul",
      "wbr",      "xmp"};
  return s;
}

// HTML elements only: gumbo compares names with their namespace, so an HTML element named "mi" or
// "desc" is an ordinary one (the foreign boundaries are set in foreign_kinds_of).
const NameSet& scope_boundaries() {
  static const NameSet s = {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"};
  return s;
}

const NameSet& table_parts() {
  static const NameSet s = {"caption", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"};
  return s;
}

// Elements that put a marker on the list of active formatting elements.
const NameSet& marker_elements() {
  static const NameSet s = {"applet", "object", "marquee", "td", "th", "caption", "template"};
  return s;
}

// Start tags that close an open p element.
const NameSet& closes_p() {
  static const NameSet s = {"address", "article",  "aside",      "blockquote", "center",  "details", "dir",     "div",
                            "dl",      "fieldset", "figcaption", "figure",     "footer",  "header",  "hgroup",  "main",
                            "menu",    "nav",      "ol",         "p",          "section", "summary", "ul",      "h1",
                            "h2",      "h3",       "h4",         "h5",         "h6",      "pre",     "listing", "form",
                            "li",      "dd",       "dt",         "table"};
  return s;
}

// End tags that close their element wherever it is in scope; other special elements (noscript,
// isindex, iframe, ...) close only when on top, like any element gumbo has no rule for.
const NameSet& block_end_tags() {
  static const NameSet s = {"address", "article", "aside",   "blockquote", "button",     "center", "details",
                            "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure", "footer",
                            "header",  "hgroup",  "listing", "main",       "menu",       "nav",    "ol",
                            "pre",     "section", "summary", "ul",         "dd",         "dt",     "template"};
  return s;
}

// Start tags before which the parser re-opens closed formatting elements (text does too).
bool reconstructs_before(std::string_view name) {
  static const NameSet not_before = {
      "hr",    "html",     "head",   "body",  "frameset", "template", "base",   "basefont", "bgsound",   "link",
      "meta",  "noframes", "script", "style", "title",    "textarea", "iframe", "noembed",  "plaintext", "col",
      "frame", "param",    "source", "track", "rb",       "rp",       "rt",     "rtc",      "isindex"};
  return !closes_p().contains(name) && !table_parts().contains(name) && !not_before.contains(name);
}

bool is_heading(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }

// What the model needs to know of an open element, worked out once when it opens.
enum Kind : uint16_t {
  kSpecial = 1 << 0,
  kScope = 1 << 1,        // ends the default scope
  kButtonScope = 1 << 2,  // ... the button scope
  kListScope = 1 << 3,    // ... the list item scope
  kTableScope = 1 << 4,   // ... the table scope
  kMarker = 1 << 5,
  kHeading = 1 << 6,
  kForeign = 1 << 7,      // an SVG or MathML element
  kIntegration = 1 << 8,  // a foreign element whose content is read as HTML again
  kMath = 1 << 9,         // foreign, in the MathML namespace (else SVG)
  kMathText = 1 << 10,    // mi, mo, mn, ms, mtext: HTML inside, but for mglyph and malignmark
  kUnknown = 1 << 11,     // an HTML element gumbo has no tag for: any such end tag matches it
};

// gumbo tells HTML elements apart by its tag numbers, and all it has no number for share one.
bool is_unknown_tag(std::string_view name) {
  return gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size())) == GUMBO_TAG_UNKNOWN;
}

uint16_t kinds_of(std::string_view name) {
  uint16_t k = 0;
  if (special_elements().contains(name)) k |= kSpecial;
  if (scope_boundaries().contains(name)) k |= kScope | kButtonScope | kListScope;
  if (name == "button") k |= kButtonScope;
  if (name == "ol" || name == "ul") k |= kListScope;
  if (name == "html" || name == "table" || name == "template") k |= kTableScope;
  if (marker_elements().contains(name)) k |= kMarker;
  if (is_heading(name)) k |= kHeading;
  if (is_unknown_tag(name)) k |= kUnknown;
  return k;
}

// Foreign elements as gumbo sees them: the integration points are special and end every scope
// but the table scope; the others are neither. A MathML annotation-xml element is an integration
// point when its start tag said so (`html_encoding`), and special either way.
uint16_t foreign_kinds_of(std::string_view name, bool math, bool html_encoding) {
  uint16_t k = kForeign;
  if (math) k |= kMath;
  const bool text = math && (name == "mi" || name == "mo" || name == "mn" || name == "ms" || name == "mtext");
  if (text) k |= kMathText | kIntegration;
  if (math ? name == "annotation-xml" && html_encoding
           : (name == "foreignobject" || name == "desc" || name == "title")) {
    k |= kIntegration;
  }
  if (text || (math && name == "annotation-xml") || (!math && (k & kIntegration))) {
    k |= kSpecial | kScope | kButtonScope | kListScope;
  }
  return k;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_tag_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool starts_with_ignore_case(std::string_view text, size_t at, std::string_view lower_word) {
  if (at > text.size() || text.size() - at < lower_word.size()) return false;
  for (size_t k = 0; k < lower_word.size(); ++k) {
    if (ascii_lower(text[at + k]) != lower_word[k]) return false;
  }
  return true;
}

bool equals_ignore_case(std::string_view text, std::string_view lower_word) {
  return text.size() == lower_word.size() && starts_with_ignore_case(text, 0, lower_word);
}

// An annotation-xml element's encoding as gumbo compares it: the value with its character
// references read (only numeric ones, "&sol;" and "&plus;" can spell a character of the two
// names), then compared ignoring ASCII case.
bool is_html_encoding(std::string_view raw) {
  std::string value;
  for (size_t i = 0; i < raw.size();) {
    if (raw.substr(i, 5) == "&sol;") {
      value += '/';
      i += 5;
    } else if (raw.substr(i, 6) == "&plus;") {
      value += '+';
      i += 6;
    } else if (raw.substr(i, 2) == "&#") {
      const bool hex = i + 2 < raw.size() && ascii_lower(raw[i + 2]) == 'x';
      size_t k = i + (hex ? 3 : 2);
      uint32_t code = 0;
      for (; k < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[k])) &&
             (hex || std::isdigit(static_cast<unsigned char>(raw[k])));
           ++k) {
        const char c = ascii_lower(raw[k]);
        code = std::min<uint32_t>(code * (hex ? 16 : 10) + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10),
                                  0x110000);
      }
      if (k == i + (hex ? 3 : 2)) {  // no digits: the text as it is
        value += raw[i++];
        continue;
      }
      value += code > 0 && code < 0x80 ? static_cast<char>(code) : '\x7f';  // no letter, matches nothing
      i = k < raw.size() && raw[k] == ';' ? k + 1 : k;
    } else {
      value += raw[i++];
    }
  }
  return equals_ignore_case(value, "text/html") || equals_ignore_case(value, "application/xhtml+xml");
}

// The parse is of a fragment in a div context, as every caller does it. There a start tag inside
// SVG or MathML is always another foreign element, even a <p> or <div> that breaks out of it in a
// whole document.
class NestingGuard {
 public:
  NestingGuard(std::string_view html, NestingLimits limits)
      : html_(html),
        limits_(limits),
        tree_budget_(limits.tree_bytes_fixed + limits.tree_bytes_per_byte * html.size()) {}

  std::optional<std::string> run() {
    size_t i = 0;
    while (i < html_.size()) {
      const void* lt = std::memchr(html_.data() + i, '<', html_.size() - i);
      const size_t at = lt ? static_cast<size_t>(static_cast<const char*>(lt) - html_.data()) : html_.size();
      if (at > i) text(html_.substr(i, at - i));
      if (!lt) break;
      i = markup_at(at);
    }
    log_cuts();
    if (!dropped_any_) return std::nullopt;
    out_.append(html_.substr(copied_));
    return std::move(out_);
  }

 private:
  struct Open {
    std::string name;
    size_t id;
    uint16_t kinds;
  };
  struct Formatting {
    std::string name;  // empty for a marker
    std::string_view attributes;
    size_t cost = 0;  // of one copy in the tree
    size_t id = 0;
  };
  // A tag as the tokenizer reads it: the name, where the attributes are, and where it ends.
  struct TagToken {
    std::string name;          // lower case
    size_t attributes_at = 0;  // just after the name
    size_t gt = 0;             // the closing '>'
    size_t count = 0;          // attributes, duplicates included
    size_t attribute_bytes = 0;
    size_t cut_from = 0, cut_to = 0;  // the attributes past the ceiling, if any
    bool self_closing = false;
    bool has_encoding = false;   // annotation-xml only: an encoding attribute,
    bool html_encoding = false;  // ... that makes it an HTML integration point
  };

  static constexpr size_t npos = std::string_view::npos;

  // Reads the markup that starts with '<' at i; returns where scanning goes on.
  size_t markup_at(size_t i) {
    const size_t n = html_.size();
    if (i + 1 >= n) {
      text();
      return n;
    }
    const char next = html_[i + 1];
    if (html_.substr(i, 4) == "<!--") return node_markup(i, after_comment(i + 4));
    // Under an SVG or MathML element a CDATA section is text up to "]]>", '>' and tags included;
    // in an integration point gumbo hands that text to the HTML rules, and inside a table those
    // abort the program. With SVG or MathML open anywhere (or markup the model cannot follow) the
    // section never reaches gumbo: up to "]]>", which is past the '>' that would end it in HTML.
    if (html_.substr(i, 9) == "<![CDATA[" && (unsure_ || foreign_open())) {
      // Searched again only past the last end found, so many openings cost one pass.
      if (cdata_end_ != npos && (cdata_end_ == 0 || cdata_end_ < i + 9)) cdata_end_ = html_.find("]]>", i + 9);
      ++unreadable_cut_;
      return drop(i, cdata_end_ == npos ? i + 9 : cdata_end_ + 3);
    }
    if (next == '!' || next == '?') return node_markup(i, after_gt(i + 2));
    const bool end = next == '/';
    const size_t name_at = end ? i + 2 : i + 1;
    if (name_at >= n || !is_ascii_alpha(html_[name_at])) {
      if (end) {  // "</>" is ignored, "</" before a non-letter starts a comment
        return name_at < n && html_[name_at] == '>' ? drop_if_spent(i, name_at + 1) : node_markup(i, after_gt(i + 2));
      }
      text();  // a lone '<' is text
      return i + 1;
    }
    std::optional<TagToken> tag = read_tag(name_at);
    if (!tag) return n;  // a tag cut off by the end of the text is dropped by the parser too
    const size_t after = tag->gt + 1;
    if (end) {
      // The end of raw text the model skipped stays, whatever the budget: it closes the element.
      if (i != raw_text_end_) {
        if (spent()) return drop(i, after);
        end_tag(tag->name);
      }
      cut_attributes(*tag);
      return after;
    }
    return start_tag(*tag, i, after);
  }

  // A comment, a doctype or a processing instruction: a comment node, or nothing.
  size_t node_markup(size_t begin, size_t after) {
    if (spent()) return drop(begin, after);
    spend(kNodeBytes);
    return after;
  }

  size_t drop_if_spent(size_t begin, size_t after) { return spent() ? drop(begin, after) : after; }

  // Leaves html_[begin, after) out of the result; calls come in the order of the text.
  size_t drop(size_t begin, size_t after) {
    if (!dropped_any_) out_.reserve(html_.size());
    dropped_any_ = true;
    out_.append(html_.substr(copied_, begin - copied_));
    copied_ = after;
    return after;
  }

  size_t after_gt(size_t p) const {
    const size_t gt = html_.find('>', p);
    return gt == npos ? html_.size() : gt + 1;
  }

  size_t after_comment(size_t p) const {
    const size_t n = html_.size();
    if (p < n && html_[p] == '>') return p + 1;
    if (html_.substr(p, 2) == "->") return p + 2;
    for (size_t k = html_.find("--", p); k != npos; k = html_.find("--", k + 1)) {
      if (k + 2 < n && html_[k + 2] == '>') return k + 3;
      if (html_.substr(k + 2, 2) == "!>") return k + 4;
    }
    return n;
  }

  // The tag whose name starts at p, read as the tokenizer reads it: quotes count only where an
  // attribute value starts. Nothing when the text ends inside the tag.
  std::optional<TagToken> read_tag(size_t p) const {
    const size_t n = html_.size();
    TagToken t;
    while (p < n && !is_tag_space(html_[p]) && html_[p] != '/' && html_[p] != '>') t.name += ascii_lower(html_[p++]);
    t.attributes_at = p;
    size_t last_end = p;
    while (p < n) {
      const char c = html_[p];
      if (is_tag_space(c)) {
        ++p;
        continue;
      }
      if (c == '>') {
        t.gt = p;
        if (t.count > limits_.max_attributes) t.cut_to = last_end;
        return t;
      }
      if (c == '/') {
        t.self_closing = p + 1 < n && html_[p + 1] == '>';
        ++p;
        continue;
      }
      // An attribute: its name (a leading '=' is part of it), then maybe '=' and a value.
      const size_t attribute_at = p;
      ++p;
      while (p < n && !is_tag_space(html_[p]) && html_[p] != '/' && html_[p] != '>' && html_[p] != '=') ++p;
      const std::string_view attribute_name = html_.substr(attribute_at, p - attribute_at);
      std::string_view value;
      size_t k = p;
      while (k < n && is_tag_space(html_[k])) ++k;
      if (k < n && html_[k] == '=') {
        p = k + 1;
        while (p < n && is_tag_space(html_[p])) ++p;
        if (p < n && (html_[p] == '"' || html_[p] == '\'')) {
          const size_t close = html_.find(html_[p], p + 1);
          if (close == npos) return std::nullopt;
          value = html_.substr(p + 1, close - p - 1);
          p = close + 1;
        } else {
          const size_t value_at = p;
          while (p < n && !is_tag_space(html_[p]) && html_[p] != '>') ++p;
          value = html_.substr(value_at, p - value_at);
        }
      }
      // The first of duplicate attributes counts; those past the ceiling never reach the parser.
      if (t.name == "annotation-xml" && !t.has_encoding && t.count < limits_.max_attributes &&
          equals_ignore_case(attribute_name, "encoding")) {
        t.has_encoding = true;
        t.html_encoding = is_html_encoding(value);
      }
      if (++t.count == limits_.max_attributes + 1) t.cut_from = attribute_at;
      if (t.count <= limits_.max_attributes) t.attribute_bytes += kAttributeBytes + (p - attribute_at);
      last_end = p;
    }
    return std::nullopt;
  }

  size_t start_tag(const TagToken& tag, size_t begin, size_t after) {
    const std::string& name = tag.name;
    // The root's attributes are the only thing these add to a fragment, and each one is checked
    // against all the root has: many of them cost time with the square of their number.
    if (name == "html" || name == "head" || name == "body" || name == "frameset") return drop(begin, after);
    if (spent()) return drop(begin, after);
    if (unsure_ && !count_unsure(name)) {
      ++tags_cut_;
      return drop(begin, after);
    }
    // Where the model cannot follow, it cannot tell either whether such a tag makes a foreign
    // element named like a table part or select: no SVG or MathML opens there, and with one open
    // no such tag reaches gumbo.
    if (unsure_ && (name == "svg" || name == "math" || (sets_mode().contains(name) && foreign_open()))) {
      ++unreadable_cut_;
      return drop(begin, after);
    }
    if (is_foreign_start_tag(name)) return foreign_start_tag(tag, begin, after);
    bool ends_select = false;
    if (in_select()) {
      // A select takes options, scripts and templates; a select, input, keygen or textarea ends it
      // (the three open after it); the parser ignores every other start tag.
      ends_select = name == "select" || name == "input" || name == "keygen" || name == "textarea" ||
                    (select_in_table() && ends_select_in_table(name));
      if (name == "select") pop_to(find("select", 0));
      if (name == "select" ||
          (!ends_select && name != "option" && name != "optgroup" && name != "script" && name != "template")) {
        return after;
      }
    }
    // While a form is open (outside templates) the parser ignores another form start tag whole.
    if (name == "form" && form_pointer_ && !template_open()) return after;
    // In a template gumbo may ignore these (a column group takes only columns): taken as
    // ordinary elements there, the markup after them still counts.
    const bool raw_text = raw_text_elements().contains(name) && !template_open();
    const bool plaintext = name == "plaintext" && !template_open();
    // Table parts outside a table are ignored; inside a template they open.
    const bool ignored = table_parts().contains(name) && find_any({"table", "template"}, kTableScope) == npos;
    const bool foreign = name == "svg" || name == "math";
    // A form read as the table's own content is closed as soon as it is made (and holds nothing).
    const bool form_in_table = name == "form" && in_table_not_cell();
    // gumbo makes a form holding a label and an input of an isindex and closes them all again; with
    // a form open it ignores the tag.
    const bool isindex = name == "isindex" && !template_open();
    if (isindex && form_pointer_) return after;
    const bool opens = !ignored && !plaintext && !raw_text && !form_in_table && !isindex &&
                       !void_elements().contains(name) && !(foreign && tag.self_closing);
    const bool formatting = formatting_elements().contains(name);
    // Counted from where the select it ends leaves the stack.
    const size_t base = ends_select ? find("select", 0) : stack_.size();
    const std::vector<std::string_view> implied =
        ignored ? std::vector<std::string_view>{} : implied_parents(name, base);
    const size_t levels = implied.size() + (opens ? 1 : 0) + (isindex ? 2 : 0);
    if (levels > 0 &&
        (base + levels > limits_.max_depth || (formatting && formatting_after_marker() >= limits_.max_formatting))) {
      ++tags_cut_;
      return drop(begin, after);
    }
    // Nothing changes before this point: a tag cut here never reaches the parser.
    if (ends_select) pop_to(find("select", 0));
    cut_attributes(tag);
    if (plaintext) return html_.size();
    if (ignored) return after;
    if (form_in_table) {  // closes nothing, re-opens nothing
      spend(kNodeBytes + tag.attribute_bytes);
      form_pointer_ = true;
      return after;
    }
    close_implied(name);
    for (std::string_view parent : implied_parents(name, stack_.size())) {
      spend(kNodeBytes);
      push(std::string(parent), kinds_of(parent));
    }
    if (reconstructs_before(name)) reconstruct();
    spend(kNodeBytes + tag.attribute_bytes);
    if (isindex) spend(5 * kNodeBytes);  // the form's content
    if (raw_text) return after_raw_text(name, after);
    if (!opens) return after;
    const size_t id = foreign ? push(name, foreign_kinds_of(name, name == "math", false)) : push(name, kinds_of(name));
    if (name == "form" && !template_open()) form_pointer_ = true;
    // How gumbo reads what a template holds is modelled only in part.
    if (name == "template") become_unsure();
    if (formatting) add_formatting(stack_.back().name, tag, id);
    if (stack_.back().kinds & kMarker) list_.push_back({});
    return after;
  }

  // Whether gumbo reads this start tag as foreign content: under a foreign element that is no
  // integration point, or mglyph and malignmark under mi, mo, mn, ms or mtext. An svg start tag
  // under a MathML annotation-xml goes to the HTML rules, which make it an SVG element.
  bool is_foreign_start_tag(std::string_view name) const {
    if (stack_.empty() || !(stack_.back().kinds & kForeign)) return false;
    const Open& top = stack_.back();
    if (top.kinds & kMathText) return name == "mglyph" || name == "malignmark";
    if (top.kinds & kIntegration) return false;
    return !(name == "svg" && (top.kinds & kMath) && top.name == "annotation-xml");
  }

  // Inside SVG or MathML every start tag is another element of the same kind, with no implied
  // end tags and nothing re-opened (a fragment parse never breaks out of foreign content).
  size_t foreign_start_tag(const TagToken& tag, size_t begin, size_t after) {
    if (tag.self_closing) {
      cut_attributes(tag);
      spend(kNodeBytes + tag.attribute_bytes);
      return after;
    }
    // gumbo reads a foreign element named like a table part, select or template as that HTML
    // element where it works out how to read what follows (after a table or select closes), while
    // the stack holds no such HTML element, and some of what follows then aborts the program. No
    // SVG or MathML element has such a name; it never reaches the parser.
    if (sets_mode().contains(tag.name)) {
      ++unreadable_cut_;
      return drop(begin, after);
    }
    if (stack_.size() >= limits_.max_depth) {
      ++tags_cut_;
      return drop(begin, after);
    }
    cut_attributes(tag);
    spend(kNodeBytes + tag.attribute_bytes);
    push(tag.name, foreign_kinds_of(tag.name, stack_.back().kinds & kMath, tag.html_encoding));
    return after;
  }

  void become_unsure() {
    if (unsure_) return;
    unsure_ = true;
    unsure_depth_ = stack_.size();
  }

  static const NameSet& sets_mode() {
    static const NameSet s = {"table", "caption", "colgroup", "tbody",  "thead",   "tfoot",
                              "tr",    "td",      "th",       "select", "template"};
    return s;
  }

  // Once the model cannot follow gumbo, every element a start tag may open counts and none is
  // ever taken off: the tree gets no deeper than what was open then and every element since.
  // A cell may bring a row and a row group with it, a row a row group, a column its group; a
  // self-closing tag opens an element in HTML content, and a void one in SVG or MathML.
  bool count_unsure(std::string_view name) {
    const size_t opens = name == "td" || name == "th" ? 3 : name == "tr" ? 2 : 1;
    if (unsure_depth_ + opens > limits_.max_depth) return false;
    unsure_depth_ += opens;
    return true;
  }

  void cut_attributes(const TagToken& tag) {
    if (tag.cut_to <= tag.cut_from) return;
    ++attributes_cut_;
    drop(tag.cut_from, tag.cut_to);
  }

  // The html, head and body tags it drops are no loss; the cuts past a limit are said once.
  void log_cuts() const {
    if (unreadable_cut_ > 0) {
      log_line("HTML the parser cannot read safely; left out: " + std::to_string(unreadable_cut_) +
               " SVG or MathML tags or CDATA sections where gumbo would abort");
    }
    if (tags_cut_ == 0 && attributes_cut_ == 0 && !(spent() && dropped_any_)) return;
    std::string what;
    if (tags_cut_ > 0) {
      what += std::to_string(tags_cut_) + " start tags past " + std::to_string(limits_.max_depth) + " levels or " +
              std::to_string(limits_.max_formatting) + " formatting elements";
    }
    if (attributes_cut_ > 0) {
      if (!what.empty()) what += ", ";
      what += "the attributes past " + std::to_string(limits_.max_attributes) + " of " +
              std::to_string(attributes_cut_) + " tags";
    }
    if (spent()) {
      if (!what.empty()) what += ", ";
      what += "the markup past what its size may build (read as text)";
    }
    log_line("HTML nested or repeated too much for the parser; left out: " + what);
  }

  bool foreign_open() const { return foreigns_open_ > 0; }

  // Where text is foreign content (no formatting re-opened before it).
  bool in_foreign_content() const {
    return !stack_.empty() && (stack_.back().kinds & kForeign) && !(stack_.back().kinds & kIntegration);
  }

  size_t after_raw_text(std::string_view name, size_t p) {
    spend(kNodeBytes);  // its text
    for (size_t k = html_.find("</", p); k != npos; k = html_.find("</", k + 2)) {
      if (!starts_with_ignore_case(html_, k + 2, name)) continue;
      const size_t after_name = k + 2 + name.size();
      if (after_name >= html_.size()) return html_.size();
      const char c = html_[after_name];
      if (is_tag_space(c) || c == '/' || c == '>') {
        raw_text_end_ = k;
        return k;
      }
    }
    return html_.size();
  }

  // The end tags that a start tag implies.
  void close_implied(std::string_view name) {
    if (name != "col" && name != "template") close_column_group();
    // A table directly in a table (not in a cell) ends the open one first.
    if (name == "table" && in_table_not_cell()) pop_to(find("table", kTableScope), false);
    // A table part read as the table's own content clears the stack back to the table (or the
    // row group or row a cell or row goes in); gumbo leaves the list's markers as they are.
    const bool table_part = table_parts().contains(name) || name == "col";
    if (table_part && !template_open()) {
      // In a cell or a caption a table part closes it first, and the list back to its marker.
      const size_t k = table_context();
      if (k != npos && (stack_[k].name == "td" || stack_[k].name == "th" || stack_[k].name == "caption")) pop_to(k);
    }
    if (table_part && in_table_not_cell()) {
      const bool cell_or_row = name == "td" || name == "th" || name == "tr";
      const size_t back_to = cell_or_row ? table_context() : find("table", kTableScope);
      if (back_to != npos) pop_to(back_to + 1, false);
    }
    // List items close an open item first, looking past the p that they then close.
    if (name == "li") close_list_item({"li"});
    if (name == "dd" || name == "dt") close_list_item({"dd", "dt"});
    if (closes_p().contains(name) || name == "hr" || name == "xmp" || name == "plaintext" || name == "isindex") {
      pop_to(find("p", kButtonScope));
    }
    // How gumbo reads table parts inside a template is not modelled: they close nothing here.
    if (table_parts().contains(name) && template_open()) return;
    if (is_heading(name)) {
      if (!stack_.empty() && (stack_.back().kinds & kHeading)) pop_to(stack_.size() - 1);
    } else if (name == "td" || name == "th") {
      pop_to(find_any({"td", "th"}, kTableScope));
    } else if (name == "tr") {
      pop_to(find("tr", kTableScope));
    } else if (name == "tbody" || name == "thead" || name == "tfoot") {
      pop_to(find_any({"tbody", "thead", "tfoot"}, kTableScope));
    } else if (name == "option" || name == "optgroup") {
      if (!stack_.empty() && stack_.back().name == "option") pop_to(stack_.size() - 1);
      if (name == "optgroup" && in_select() && !stack_.empty() && stack_.back().name == "optgroup") {
        pop_to(stack_.size() - 1);
      }
    } else if (name == "rp" || name == "rt") {
      if (find("ruby", kScope) != npos) close_implied_end_tags("rtc");
    } else if (name == "rb" || name == "rtc") {
      if (find("ruby", kScope) != npos) close_implied_end_tags();
    } else if (name == "button") {
      pop_to(find("button", kScope));
    } else if (name == "a") {
      if (find_formatting(name) == npos) return;
      adoption(name);
      // An a the adoption agency left on the list leaves it and the stack (not the tree).
      if (const size_t e = find_formatting(name); e != npos) {
        if (const size_t at = open_at(list_[e].id); at != npos) make_placeholder(at);
        list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(e));
        trim_placeholders();
      }
    } else if (name == "nobr") {
      reconstruct();
      if (find(name, kScope) != npos) adoption(name);
    }
  }

  void close_implied_end_tags(std::string_view except = {}) {
    static const NameSet implied = {"dd", "dt", "li", "option", "optgroup", "p", "rb", "rp", "rt", "rtc"};
    while (!stack_.empty() && !(stack_.back().kinds & kForeign) && implied.contains(stack_.back().name) &&
           stack_.back().name != except) {
      pop_to(stack_.size() - 1);
    }
  }

  void close_list_item(std::initializer_list<std::string_view> names) {
    for (size_t k = stack_.size(); k-- > 0;) {
      const Open& open = stack_[k];
      if (!(open.kinds & kForeign)) {
        for (std::string_view want : names) {
          if (open.name == want) {
            pop_to(k);
            return;
          }
        }
      }
      if ((open.kinds & kSpecial) && open.name != "address" && open.name != "div" && open.name != "p") return;
    }
  }

  void end_tag(const std::string& name) {
    if (!stack_.empty() && (stack_.back().kinds & kForeign)) {
      // Foreign elements on top close by name; the first HTML element below hands the tag on.
      for (size_t k = stack_.size(); k-- > 0 && ((stack_[k].kinds & kForeign) || is_placeholder(stack_[k]));) {
        if (stack_[k].name == name) {
          pop_to(k);
          return;
        }
      }
    }
    if (!stack_.empty() && stack_.back().name == "colgroup" && !(stack_.back().kinds & kForeign)) {
      if (name == "col") return;
      if (name == "colgroup") {
        pop_to(stack_.size() - 1);
        return;
      }
      if (name != "template") close_column_group();
    }
    if (name == "html" || name == "body") return;
    // In a select the parser ignores every other end tag.
    if (in_select() && select_in_table() && ends_select_in_table(name) && find(name, kTableScope) != npos) {
      pop_to(find("select", 0));  // a select in a table ends at the table's end tags
    }
    if (in_select() && name != "option" && name != "optgroup" && name != "select" && name != "template") return;
    if (name == "br") {
      text();  // read as <br>, which re-opens formatting as text does
      return;
    }
    if (name == "p") {
      const size_t at = find("p", kButtonScope);
      if (at == npos) spend(kNodeBytes);  // an empty p element is made for it
      pop_to(at);
    } else if (name == "form") {
      const size_t at = find("form", kScope);
      if (!template_open()) form_pointer_ = false;
      if (at == npos) return;
      close_implied_end_tags();
      if (template_open()) {  // in a template only a form on top closes
        if (stack_.back().name == "form" && !(stack_.back().kinds & kForeign)) pop_to(stack_.size() - 1);
        return;
      }
      // Only the form element leaves the stack; what was opened inside it stays open, and in the
      // tree still inside it.
      make_placeholder(at);
      trim_placeholders();
    } else if (name == "li") {
      pop_to(find("li", kListScope));
    } else if (is_heading(name)) {
      pop_to(find_any({"h1", "h2", "h3", "h4", "h5", "h6"}, kScope));
    } else if (formatting_elements().contains(name)) {
      adoption(name);
    } else if (name == "table" || table_parts().contains(name)) {
      // Only closing a cell or caption clears the list back to its marker. In a template: see
      // close_implied.
      const bool clears = name == "td" || name == "th" || name == "caption";
      if (template_open()) return;
      const size_t at = find(name, kTableScope);
      // A table's or row's end tag in a cell (a table's in a caption too) closes that first.
      const size_t k = table_context();
      if (at != npos && k != npos && k > at && !clears && name != "colgroup" &&
          (stack_[k].name == "td" || stack_[k].name == "th" || (stack_[k].name == "caption" && name == "table"))) {
        pop_to(k);
      }
      pop_to(at, clears);
    } else if (name == "applet" || name == "marquee" || name == "object") {
      pop_to(find(name, kTableScope));  // gumbo looks for these in the table scope, past integration points
    } else if (block_end_tags().contains(name)) {
      pop_to(find(name, kScope));
    } else {
      any_other_end_tag(name);
    }
  }

  void any_other_end_tag(std::string_view name) {
    const bool unknown = is_unknown_tag(name);
    for (size_t k = stack_.size(); k-- > 0;) {
      const bool same = unknown ? (stack_[k].kinds & kUnknown) != 0 : stack_[k].name == name;
      if (same && !(stack_[k].kinds & kForeign)) {
        pop_to(k);
        return;
      }
      if (stack_[k].kinds & kSpecial) return;
    }
  }

  // The adoption agency as gumbo runs it on the stack: an element of the name on top that the
  // list no longer holds is closed; otherwise up to eight rounds, each taking the formatting
  // element past the next special element above it (the furthest block), until a round finds
  // none and closes it with all above. A round takes the elements between that the list does
  // not hold off the stack, clones the three nearest it does hold, and drops the others from the
  // list while they stay open where they were; then only placeholders keep their levels.
  void adoption(std::string_view name) {
    // gumbo looks for it on the whole list here, before markers too.
    const auto on_list = [&](size_t id) {
      return std::any_of(list_.rbegin(), list_.rend(), [&](const Formatting& f) { return f.id == id; });
    };
    if (!stack_.empty() && !(stack_.back().kinds & kForeign) && stack_.back().name == name &&
        !on_list(stack_.back().id)) {
      pop_to(stack_.size() - 1);
      return;
    }
    for (int round = 0; round < 8; ++round) {
      const size_t entry = find_formatting(name);
      if (entry == npos) return;  // gumbo ignores the tag (it does not go on as for any other end tag)
      const size_t id = list_[entry].id;
      const size_t at = open_at(id);
      if (at == npos) {
        list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(entry));
        return;
      }
      if (find(name, kScope) == npos) return;  // any element of the name in scope will do
      size_t block = at + 1;
      while (block < stack_.size() && !(stack_[block].kinds & kSpecial)) ++block;
      if (block == stack_.size()) {
        pop_to(at);
        if (const size_t e = listed(id); e != npos) list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(e));
        return;
      }
      // Which elements between stay open where they were (the list dropped them): those below
      // them keep their levels as placeholders.
      size_t bookmark = entry + 1;
      bool cloned = false, stays = false;
      std::vector<size_t> leave;  // stack positions, top down
      for (size_t k = block - 1, j = 0; k > at; --k) {
        if (is_placeholder(stack_[k])) {
          leave.push_back(k);
          continue;
        }
        const size_t e = listed(stack_[k].id);
        if (++j > 3 && e != npos) {
          list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(e));
          if (e < bookmark) --bookmark;
          stays = true;
          continue;
        }
        if (e == npos) {
          leave.push_back(k);
          continue;
        }
        spend(list_[e].cost);  // a clone takes its place on the stack and on the list
        if (unsure_) ++unsure_depth_;
        open_ids_.erase(stack_[k].id);
        stack_[k].id = list_[e].id = ++serial_;
        open_ids_.insert(stack_[k].id);
        if (!cloned) bookmark = e + 1;
        cloned = true;
      }
      // The element's clone goes on the list at the bookmark and on the stack above the block.
      const size_t e = listed(id);
      Formatting clone = list_[e];
      spend(clone.cost);
      if (unsure_) ++unsure_depth_;
      clone.id = ++serial_;
      if (e < bookmark) --bookmark;
      list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(e));
      list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(bookmark), clone);
      Open moved{stack_[at].name, clone.id, stack_[at].kinds};
      leave.push_back(at);
      for (size_t k : leave) {  // top down, so the positions below stay right
        if (stays) {
          make_placeholder(k);
        } else {
          count_open(stack_[k].name, stack_[k].kinds, -1);
          open_ids_.erase(stack_[k].id);
          stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(k));
          --block;
        }
      }
      stack_.insert(stack_.begin() + static_cast<std::ptrdiff_t>(block + 1), std::move(moved));
      open_ids_.insert(clone.id);
    }
  }

  // Where the list holds the element with this id after its last marker, or npos. (An element
  // the list holds before it is below the marker's element on the stack, below any this asks for.)
  size_t listed(size_t id) const {
    for (size_t k = list_.size(); k-- > 0 && !list_[k].name.empty();) {
      if (list_[k].id == id) return k;
    }
    return npos;
  }

  size_t open_at(size_t id) const {
    if (!open_ids_.contains(id)) return npos;
    for (size_t k = stack_.size(); k-- > 0;) {
      if (stack_[k].id == id) return k;
    }
    return npos;
  }

  // An element gumbo takes off the stack while what it opened inside stays open (and in the tree
  // inside it) keeps its level as a placeholder: no name, no kinds, never on top.
  static bool is_placeholder(const Open& open) { return open.name.empty() && open.kinds == 0; }

  void trim_placeholders() {
    while (!stack_.empty() && is_placeholder(stack_.back())) stack_.pop_back();
  }

  void make_placeholder(size_t k) {
    count_open(stack_[k].name, stack_[k].kinds, -1);
    open_ids_.erase(stack_[k].id);
    stack_[k] = {std::string(), 0, 0};
  }

  // Text: a node, and in HTML content the formatting elements re-opened before it. Any but white
  // space closes a column group on top; white space on a table, row group, row or column group
  // goes in as it is.
  void text(std::string_view chars = "x") {
    static const NameSet takes_space = {"table", "tbody", "thead", "tfoot", "tr", "colgroup"};
    const bool space = chars.find_first_not_of(" \t\n\f\r") == npos;
    if (!space) close_column_group();
    const bool as_is =
        space && !stack_.empty() && !(stack_.back().kinds & kForeign) && takes_space.contains(stack_.back().name);
    if (!as_is && !in_foreign_content()) reconstruct();
    spend(kNodeBytes);
  }

  // Re-opens the formatting elements after the last marker that have been closed but are still
  // on the list, as the parser does before text and before most inline start tags. Each copy
  // costs a node and the element's attributes again.
  void reconstruct() {
    if (list_.empty()) return;
    auto closed = [&](const Formatting& f) { return !f.name.empty() && !open_ids_.contains(f.id); };
    if (!closed(list_.back())) return;
    size_t k = list_.size() - 1;
    while (k > 0 && closed(list_[k - 1])) --k;
    for (; k < list_.size(); ++k) {
      spend(list_[k].cost);
      if (unsure_) ++unsure_depth_;
      list_[k].id = push(list_[k].name, kinds_of(list_[k].name));
    }
  }

  size_t push(std::string name, uint16_t kinds) {
    const size_t id = ++serial_;
    count_open(name, kinds, 1);
    stack_.push_back({std::move(name), id, kinds});
    open_ids_.insert(id);
    return id;
  }

  // The elements the parser adds around a table part that comes without them: a row group
  // before a row or cell in a table, a row before a cell in a row group, a column group before a
  // column, for the stack up to `below`. Counted before the start tag's own implied end tags, so
  // never too few.
  std::vector<std::string_view> implied_parents(std::string_view name, size_t below) const {
    const bool cell = name == "td" || name == "th";
    if (!cell && name != "tr" && name != "col") return {};
    for (size_t k = below; k-- > 0;) {
      if (stack_[k].kinds & kForeign) continue;
      const std::string& open = stack_[k].name;
      if (open == "table") {
        if (name == "col") return {"colgroup"};
        return cell ? std::vector<std::string_view>{"tbody", "tr"} : std::vector<std::string_view>{"tbody"};
      }
      if (open == "tbody" || open == "thead" || open == "tfoot") {
        return cell ? std::vector<std::string_view>{"tr"} : std::vector<std::string_view>{};
      }
      if (open == "template") {  // counted as in a table: gumbo may add them there too
        if (name == "col") return {"colgroup"};
        return cell ? std::vector<std::string_view>{"tbody", "tr"} : std::vector<std::string_view>{"tbody"};
      }
      if (open == "tr" || open == "td" || open == "th" || open == "caption" || open == "colgroup" || open == "select") {
        return {};
      }
    }
    return {};
  }

  // The nearest HTML element that sets how the parser reads table parts (its insertion mode):
  // SVG and MathML elements in between change nothing there. npos if none.
  size_t table_context() const {
    static const NameSet modes = {"table", "tbody",   "thead",    "tfoot",    "tr",    "td",
                                  "th",    "caption", "colgroup", "template", "select"};
    for (size_t k = stack_.size(); k-- > 0;) {
      if (!(stack_[k].kinds & kForeign) && modes.contains(stack_[k].name)) return k;
    }
    return npos;
  }

  // Whether the parser reads a table's own content (not a cell's or a caption's): the nearest
  // table element open is a table, a row group or a row.
  bool in_table_not_cell() const {
    if (template_open()) return false;  // how gumbo reads tables in a template is not modelled
    static const NameSet table_modes = {"table", "tbody", "thead", "tfoot", "tr"};
    const size_t k = table_context();
    return k != npos && table_modes.contains(stack_[k].name);
  }

  // A column group on top takes only columns: anything else closes it first.
  void close_column_group() {
    if (!stack_.empty() && stack_.back().name == "colgroup" && !(stack_.back().kinds & kForeign)) {
      pop_to(stack_.size() - 1);
    }
  }

  // Whether the parser reads in its select mode: a select is open with no template above it.
  // (It may not be, where the select was ignored; then the model keeps more open, never less.)
  bool in_select() const {
    if (selects_open_ == 0) return false;
    for (size_t k = stack_.size(); k-- > 0;) {
      if (stack_[k].kinds & kForeign) continue;
      if (stack_[k].name == "select") return true;
      if (stack_[k].name == "template") return false;
    }
    return false;
  }

  // The table's tags that end a select in it (a column group is not one of them).
  static bool ends_select_in_table(std::string_view name) {
    return name == "table" || (table_parts().contains(name) && name != "colgroup");
  }

  // Whether the open select is inside a table (and not in a template inside it).
  bool select_in_table() const {
    for (size_t k = find("select", 0); k != npos && k-- > 0;) {
      if (stack_[k].kinds & kForeign) continue;
      if (stack_[k].name == "table") return true;
      if (stack_[k].name == "template") return false;
    }
    return false;
  }

  // Open SVG and MathML elements and HTML select and template elements, so that most tags need
  // not look through the stack.
  void count_open(std::string_view name, uint16_t kinds, int change) {
    if (kinds & kForeign) {
      foreigns_open_ += static_cast<size_t>(change);
      return;
    }
    if (name == "select") selects_open_ += static_cast<size_t>(change);
    if (name == "template") templates_open_ += static_cast<size_t>(change);
  }
  bool template_open() const { return templates_open_ > 0; }

  size_t find(std::string_view name, uint16_t boundary) const { return find_any({name}, boundary); }

  // The HTML element of one of these names that is open within the scope that `boundary` ends.
  size_t find_any(std::initializer_list<std::string_view> names, uint16_t boundary) const {
    for (size_t k = stack_.size(); k-- > 0;) {
      if (!(stack_[k].kinds & kForeign)) {
        for (std::string_view want : names) {
          if (stack_[k].name == want) return k;
        }
      }
      if (stack_[k].kinds & boundary) return npos;
    }
    return npos;
  }

  // Closes stack_[at] and everything above it; closing marker elements clears the list of
  // active formatting elements back to the last marker, once however many close (as gumbo does),
  // but where gumbo closes a table or clears the stack back to one (`clear_markers` false).
  // `at` == npos does nothing.
  void pop_to(size_t at, bool clear_markers = true) {
    if (at == npos || at > stack_.size()) return;
    bool marker = false;
    for (size_t k = stack_.size(); k-- > at;) {
      marker = marker || (stack_[k].kinds & kMarker);
      count_open(stack_[k].name, stack_[k].kinds, -1);
      open_ids_.erase(stack_[k].id);
    }
    if (clear_markers && marker) clear_to_marker();
    stack_.resize(at);
    trim_placeholders();
  }

  void clear_to_marker() {
    while (!list_.empty()) {
      const bool marker = list_.back().name.empty();
      list_.pop_back();
      if (marker) return;
    }
  }

  size_t find_formatting(std::string_view name) const {
    for (size_t k = list_.size(); k-- > 0;) {
      if (list_[k].name.empty()) return npos;
      if (list_[k].name == name) return k;
    }
    return npos;
  }

  size_t formatting_after_marker() const {
    size_t count = 0;
    for (size_t k = list_.size(); k-- > 0 && !list_[k].name.empty();) ++count;
    return count;
  }

  // Pushes onto the list; a fourth identical entry after the last marker pushes out the earliest.
  void add_formatting(const std::string& name, const TagToken& tag, size_t id) {
    const std::string_view attributes = html_.substr(tag.attributes_at, tag.gt - tag.attributes_at);
    size_t same = 0, earliest = npos;
    for (size_t k = list_.size(); k-- > 0 && !list_[k].name.empty();) {
      if (list_[k].name == name && list_[k].attributes == attributes) {
        ++same;
        earliest = k;
      }
    }
    if (same >= 3) list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(earliest));
    list_.push_back({name, attributes, kNodeBytes + tag.attribute_bytes, id});
  }

  // The tree's cost so far, against what this input may build. Once it is spent, every further
  // tag, comment and doctype is dropped: what is left is read as text into the open elements.
  void spend(size_t bytes) { tree_bytes_ += bytes; }
  bool spent() const { return tree_bytes_ > tree_budget_; }

  // What gumbo keeps per node and per attribute, rounded up: the node with its place in its
  // parent's list and the allocator's overhead; an attribute's record and its two strings.
  static constexpr size_t kNodeBytes = 192;
  static constexpr size_t kAttributeBytes = 160;

  std::string_view html_;
  NestingLimits limits_;
  size_t tree_budget_;
  size_t tree_bytes_ = 0;
  size_t raw_text_end_ = npos;  // where the end tag of the raw text the model skipped starts
  std::vector<Open> stack_;
  std::unordered_set<size_t> open_ids_;
  std::vector<Formatting> list_;
  std::string out_;  // the text up to copied_, less what was dropped
  size_t copied_ = 0;
  bool dropped_any_ = false;
  size_t tags_cut_ = 0;        // start tags past the depth or formatting limit
  size_t attributes_cut_ = 0;  // tags that lost attributes
  size_t unreadable_cut_ = 0;  // markup gumbo cannot take at all
  size_t cdata_end_ = 0;       // the "]]>" after the last CDATA opening, npos for none; 0 before
  size_t serial_ = 0;
  size_t selects_open_ = 0;
  bool form_pointer_ = false;  // the parser's form element pointer is set
  size_t templates_open_ = 0;
  size_t foreigns_open_ = 0;
  bool unsure_ = false;
  size_t unsure_depth_ = 0;
};

}  // namespace

std::optional<std::string> limit_html_nesting(std::string_view html, NestingLimits limits) {
  return NestingGuard(html, limits).run();
}

}  // namespace qs
