#include "content/sanitize_nesting.hpp"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qs {

namespace {

using NameSet = std::unordered_set<std::string_view>;

const NameSet& void_elements() {
  static const NameSet s = {"area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr", "image",
                            "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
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
  static const NameSet s = {"address",
                            "applet",
                            "area",
                            "article",
                            "aside",
                            "base",
                            "basefont",
                            "bgsound",
                            "blockquote",
                            "body",
                            "br",
                            "button",
                            "caption",
                            "center",
                            "col",
                            "colgroup",
                            "dd",
                            "details",
                            "dir",
                            "div",
                            "dl",
                            "dt",
                            "embed",
                            "fieldset",
                            "figcaption",
                            "figure",
                            "footer",
                            "form",
                            "frame",
                            "frameset",
                            "h1",
                            "h2",
                            "h3",
                            "h4",
                            "h5",
                            "h6",
                            "head",
                            "header",
                            "hgroup",
                            "hr",
                            "html",
                            "iframe",
                            "img",
                            "input",
                            "keygen",
                            "li",
                            "link",
                            "listing",
                            "main",
                            "marquee",
                            "menu",
                            "meta",
                            "nav",
                            "noembed",
                            "noframes",
                            "noscript",
                            "object",
                            "ol",
                            "p",
                            "param",
                            "plaintext",
                            "pre",
                            "script",
                            "search",
                            "section",
                            "select",
                            "source",
                            "style",
                            "summary",
                            "table",
                            "tbody",
                            "td",
                            "template",
                            "textarea",
                            "tfoot",
                            "th",
                            "thead",
                            "title",
                            "tr",
                            "track",
                            "ul",
                            "wbr",
                            "xmp",
                            "mi",
                            "mo",
                            "mn",
                            "ms",
                            "mtext",
                            "annotation-xml",
                            "foreignobject",
                            "desc"};
  return s;
}

const NameSet& scope_boundaries() {
  static const NameSet s = {"applet",         "caption",       "html", "table", "td", "th", "marquee",
                            "object",         "template",      "mi",   "mo",    "mn", "ms", "mtext",
                            "annotation-xml", "foreignobject", "desc"};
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
  static const NameSet s = {"address", "article", "aside",    "blockquote", "center", "details", "dialog",  "dir",
                            "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",  "hgroup",
                            "main",    "menu",    "nav",      "ol",         "p",      "search",  "section", "summary",
                            "ul",      "h1",      "h2",       "h3",         "h4",     "h5",      "h6",      "pre",
                            "listing", "form",    "li",       "dd",         "dt",     "table"};
  return s;
}

// Start tags before which the parser re-opens closed formatting elements (text does too).
bool reconstructs_before(std::string_view name) {
  static const NameSet not_before = {"hr",        "html",     "head",    "body",     "frameset", "template",
                                     "base",      "basefont", "bgsound", "link",     "meta",     "noframes",
                                     "script",    "style",    "title",   "textarea", "iframe",   "noembed",
                                     "plaintext", "col",      "frame",   "param",    "source",   "track"};
  return !closes_p().contains(name) && !table_parts().contains(name) && !not_before.contains(name);
}

bool is_heading(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }

// What the model needs to know of an open element, worked out once when it opens.
enum Kind : uint8_t {
  kSpecial = 1 << 0,
  kScope = 1 << 1,        // ends the default scope
  kButtonScope = 1 << 2,  // ... the button scope
  kListScope = 1 << 3,    // ... the list item scope
  kTableScope = 1 << 4,   // ... the table scope
  kMarker = 1 << 5,
  kHeading = 1 << 6,
  kForeign = 1 << 7,  // svg or math
};

uint8_t kinds_of(std::string_view name) {
  uint8_t k = 0;
  if (special_elements().contains(name)) k |= kSpecial;
  if (scope_boundaries().contains(name)) k |= kScope | kButtonScope | kListScope;
  if (name == "button") k |= kButtonScope;
  if (name == "ol" || name == "ul") k |= kListScope;
  if (name == "html" || name == "table" || name == "template") k |= kTableScope;
  if (marker_elements().contains(name)) k |= kMarker;
  if (is_heading(name)) k |= kHeading;
  if (name == "svg" || name == "math") k |= kForeign;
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

class NestingGuard {
 public:
  NestingGuard(std::string_view html, NestingLimits limits) : html_(html), limits_(limits) {}

  std::optional<std::string> run() {
    size_t i = 0;
    while (i < html_.size()) {
      const void* lt = std::memchr(html_.data() + i, '<', html_.size() - i);
      const size_t at = lt ? static_cast<size_t>(static_cast<const char*>(lt) - html_.data()) : html_.size();
      if (at > i) reconstruct();  // text
      if (!lt) break;
      i = markup_at(at);
    }
    if (drops_.empty()) return std::nullopt;
    std::string out;
    out.reserve(html_.size());
    size_t copied = 0;
    for (auto [begin, end] : drops_) {
      out.append(html_.substr(copied, begin - copied));
      copied = end;
    }
    out.append(html_.substr(copied));
    return out;
  }

 private:
  struct Open {
    std::string name;
    size_t id;
    uint8_t kinds;
  };
  struct Formatting {
    std::string name;  // empty for a marker
    std::string_view attributes;
    size_t id = 0;
  };

  static constexpr size_t npos = std::string_view::npos;

  // Reads the markup that starts with '<' at i; returns where scanning goes on.
  size_t markup_at(size_t i) {
    const size_t n = html_.size();
    if (i + 1 >= n) return n;
    const char next = html_[i + 1];
    if (html_.substr(i, 4) == "<!--") return after_comment(i + 4);
    if (next == '!' || next == '?') return after_gt(i + 2);
    const bool end = next == '/';
    const size_t name_at = end ? i + 2 : i + 1;
    if (name_at >= n || !is_ascii_alpha(html_[name_at])) {
      if (end) return after_gt(i + 2);  // "</>" is ignored, "</" before a non-letter is a comment
      reconstruct();                    // a lone '<' is text
      return i + 1;
    }
    size_t p = name_at;
    std::string name;
    while (p < n && !is_tag_space(html_[p]) && html_[p] != '/' && html_[p] != '>') name += ascii_lower(html_[p++]);
    const size_t gt = tag_end(p);
    if (gt == npos) return n;  // a tag cut off by the end of the text is dropped by the parser too
    if (end) {
      end_tag(name);
      return gt + 1;
    }
    return start_tag(std::move(name), html_.substr(p, gt - p), i, gt + 1);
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

  // The '>' that ends a tag whose name ends at p; quoted attribute values may hold '>'.
  size_t tag_end(size_t p) const {
    bool after_equals = false;
    while (p < html_.size()) {
      const char c = html_[p];
      if (c == '>') return p;
      if ((c == '"' || c == '\'') && after_equals) {
        const size_t close = html_.find(c, p + 1);
        if (close == npos) return npos;
        p = close + 1;
        after_equals = false;
        continue;
      }
      if (c == '=') {
        after_equals = true;
      } else if (!is_tag_space(c)) {
        after_equals = false;
      }
      ++p;
    }
    return npos;
  }

  size_t start_tag(std::string name, std::string_view attributes, size_t begin, size_t after) {
    if (name == "html" || name == "head" || name == "body" || name == "frameset") return after;
    // Inside SVG or MathML these are ordinary elements whose content is markup (and an HTML tag
    // there breaks out of the foreign element), so they are read as such.
    const bool raw_text = foreign_open_ == 0 && raw_text_elements().contains(name);
    if (name == "plaintext" && foreign_open_ == 0) return html_.size();
    if (table_parts().contains(name) && find("table", kTableScope) == npos) return after;  // ignored outside a table
    const bool opens = !void_elements().contains(name) && !raw_text;
    const bool formatting = formatting_elements().contains(name);
    if (opens &&
        (stack_.size() >= limits_.max_depth || (formatting && formatting_after_marker() >= limits_.max_formatting))) {
      drops_.emplace_back(begin, after);
      return after;
    }
    close_implied(name);
    if (reconstructs_before(name)) reconstruct();
    if (raw_text) return after_raw_text(name, after);
    if (!opens) return after;
    const size_t id = push(std::move(name));
    const std::string& pushed = stack_.back().name;
    if (formatting) add_formatting(pushed, attributes, id);
    if (stack_.back().kinds & kMarker) list_.push_back({});
    return after;
  }

  size_t after_raw_text(std::string_view name, size_t p) const {
    for (size_t k = html_.find("</", p); k != npos; k = html_.find("</", k + 2)) {
      if (!starts_with_ignore_case(html_, k + 2, name)) continue;
      const size_t after_name = k + 2 + name.size();
      if (after_name >= html_.size()) return html_.size();
      const char c = html_[after_name];
      if (is_tag_space(c) || c == '/' || c == '>') return k;
    }
    return html_.size();
  }

  // The end tags that a start tag implies.
  void close_implied(std::string_view name) {
    if (closes_p().contains(name)) pop_to(find("p", kButtonScope));
    if (name == "li") {
      close_list_item({"li"});
    } else if (name == "dd" || name == "dt") {
      close_list_item({"dd", "dt"});
    } else if (is_heading(name)) {
      if (!stack_.empty() && (stack_.back().kinds & kHeading)) pop_to(stack_.size() - 1);
    } else if (name == "td" || name == "th") {
      pop_to(find_any({"td", "th"}, kTableScope));
    } else if (name == "tr") {
      pop_to(find("tr", kTableScope));
    } else if (name == "tbody" || name == "thead" || name == "tfoot") {
      pop_to(find_any({"tbody", "thead", "tfoot"}, kTableScope));
    } else if (name == "option" || name == "optgroup") {
      if (!stack_.empty() && stack_.back().name == "option") pop_to(stack_.size() - 1);
      if (name == "optgroup" && !stack_.empty() && stack_.back().name == "optgroup") pop_to(stack_.size() - 1);
    } else if (name == "button") {
      pop_to(find("button", kScope));
    } else if (name == "a" || name == "nobr") {
      if (find_formatting(name) != npos) adoption(name);
    }
  }

  void close_list_item(std::initializer_list<std::string_view> names) {
    for (size_t k = stack_.size(); k-- > 0;) {
      const Open& open = stack_[k];
      for (std::string_view want : names) {
        if (open.name == want) {
          pop_to(k);
          return;
        }
      }
      if ((open.kinds & kSpecial) && open.name != "address" && open.name != "div" && open.name != "p") return;
    }
  }

  void end_tag(const std::string& name) {
    if (name == "html" || name == "body" || name == "br") return;
    if (name == "p") {
      pop_to(find("p", kButtonScope));
    } else if (name == "li") {
      pop_to(find("li", kListScope));
    } else if (is_heading(name)) {
      pop_to(find_any({"h1", "h2", "h3", "h4", "h5", "h6"}, kScope));
    } else if (formatting_elements().contains(name)) {
      adoption(name);
    } else if (name == "table" || table_parts().contains(name)) {
      pop_to(find(name, kTableScope));
    } else if (special_elements().contains(name)) {
      pop_to(find(name, kScope));
    } else {
      any_other_end_tag(name);
    }
  }

  void any_other_end_tag(std::string_view name) {
    for (size_t k = stack_.size(); k-- > 0;) {
      if (stack_[k].name == name) {
        pop_to(k);
        return;
      }
      if (stack_[k].kinds & kSpecial) return;
    }
  }

  // The adoption agency, reduced to its effect on depth: the formatting element leaves the stack
  // and the list; the elements above it stay when a special element (the furthest block) is
  // among them, and are closed with it otherwise. The clone the real algorithm adds is not
  // counted, so the model under-counts by at most one element per end tag.
  void adoption(std::string_view name) {
    const size_t entry = find_formatting(name);
    if (entry == npos) {
      any_other_end_tag(name);
      return;
    }
    const size_t id = list_[entry].id;
    size_t at = npos;
    if (open_ids_.contains(id)) {
      for (size_t k = stack_.size(); k-- > 0;) {
        if (stack_[k].id == id) {
          at = k;
          break;
        }
      }
    }
    if (at == npos) {
      list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(entry));
      return;
    }
    for (size_t k = stack_.size(); k-- > at + 1;) {
      if (stack_[k].kinds & kScope) return;  // not in scope: ignored
    }
    list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(entry));
    bool furthest_block = false;
    for (size_t k = at + 1; k < stack_.size() && !furthest_block; ++k) furthest_block = stack_[k].kinds & kSpecial;
    if (furthest_block) {
      open_ids_.erase(stack_[at].id);
      stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      pop_to(at);
    }
  }

  // Re-opens the formatting elements after the last marker that have been closed but are still
  // on the list, as the parser does before text and before most inline start tags.
  void reconstruct() {
    if (list_.empty()) return;
    auto closed = [&](const Formatting& f) { return !f.name.empty() && !open_ids_.contains(f.id); };
    if (!closed(list_.back())) return;
    size_t k = list_.size() - 1;
    while (k > 0 && closed(list_[k - 1])) --k;
    for (; k < list_.size(); ++k) list_[k].id = push(list_[k].name);
  }

  size_t push(std::string name) {
    const size_t id = ++serial_;
    const uint8_t kinds = kinds_of(name);
    if (kinds & kForeign) ++foreign_open_;
    stack_.push_back({std::move(name), id, kinds});
    open_ids_.insert(id);
    return id;
  }

  size_t find(std::string_view name, uint8_t boundary) const { return find_any({name}, boundary); }

  size_t find_any(std::initializer_list<std::string_view> names, uint8_t boundary) const {
    for (size_t k = stack_.size(); k-- > 0;) {
      for (std::string_view want : names) {
        if (stack_[k].name == want) return k;
      }
      if (stack_[k].kinds & boundary) return npos;
    }
    return npos;
  }

  // Closes stack_[at] and everything above it; closing a marker element clears the list of
  // active formatting elements back to its marker. `at` == npos does nothing.
  void pop_to(size_t at) {
    if (at == npos) return;
    for (size_t k = stack_.size(); k-- > at;) {
      if (stack_[k].kinds & kMarker) clear_to_marker();
      if (stack_[k].kinds & kForeign) --foreign_open_;
      open_ids_.erase(stack_[k].id);
    }
    stack_.resize(at);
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
  void add_formatting(const std::string& name, std::string_view attributes, size_t id) {
    size_t same = 0, earliest = npos;
    for (size_t k = list_.size(); k-- > 0 && !list_[k].name.empty();) {
      if (list_[k].name == name && list_[k].attributes == attributes) {
        ++same;
        earliest = k;
      }
    }
    if (same >= 3) list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(earliest));
    list_.push_back({name, attributes, id});
  }

  std::string_view html_;
  NestingLimits limits_;
  std::vector<Open> stack_;
  std::unordered_set<size_t> open_ids_;
  std::vector<Formatting> list_;
  std::vector<std::pair<size_t, size_t>> drops_;
  size_t serial_ = 0;
  size_t foreign_open_ = 0;  // open svg and math elements
};

}  // namespace

std::optional<std::string> limit_html_nesting(std::string_view html, NestingLimits limits) {
  return NestingGuard(html, limits).run();
}

}  // namespace qs
