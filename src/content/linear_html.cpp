// Plain text from HTML in one pass, without a parser, for messages the reader process gave up on.
// The cursor only moves forward: every search starts where the last one ended.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "content/linear_reading.hpp"
#include "content/mime_internal.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '-' || c == '_' || c == ':'; }

// The text being built: white space is held back until a character follows it, so the result
// never starts or ends with it, and nothing is built once a character no longer fits.
class TextOut {
 public:
  explicit TextOut(size_t max_bytes) : max_bytes_(max_bytes) {}

  bool full() const { return full_; }
  void space() { pending_space_ = true; }
  void line_break() { breaks_ = std::min(breaks_ + 1, 2); }  // two make the one empty line allowed
  void block() { breaks_ = std::max(breaks_, 1); }

  void put(char32_t c) {
    if (full_ || c == 0) return;  // a NUL in text is an error browsers drop too
    if (is_white_space(c)) {
      pending_space_ = true;
      return;
    }
    std::string_view sep;
    if (!out_.empty()) sep = breaks_ == 2 ? "\n\n" : breaks_ == 1 ? "\n" : pending_space_ ? " " : "";
    const size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (out_.size() + sep.size() + len > max_bytes_) {
      full_ = true;
      return;
    }
    out_ += sep;
    append_utf8(out_, c);
    breaks_ = 0;
    pending_space_ = false;
  }

  std::string take() { return std::move(out_); }

 private:
  size_t max_bytes_;
  std::string out_;
  int breaks_ = 0;
  bool pending_space_ = false;
  bool full_ = false;
};

struct NamedReference {
  std::string_view name;
  char32_t c;
};

// The most common named references in mail; the rest stay as written.
constexpr std::array<NamedReference, 62> kNamedReferences = {{
    {"amp", '&'},       {"lt", '<'},        {"gt", '>'},        {"quot", '"'},     {"apos", '\''},
    {"nbsp", 0xA0},     {"copy", 0xA9},     {"reg", 0xAE},      {"trade", 0x2122}, {"hellip", 0x2026},
    {"mdash", 0x2014},  {"ndash", 0x2013},  {"lsquo", 0x2018},  {"rsquo", 0x2019}, {"sbquo", 0x201A},
    {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"laquo", 0xAB},   {"raquo", 0xBB},
    {"bull", 0x2022},   {"middot", 0xB7},   {"deg", 0xB0},      {"plusmn", 0xB1},  {"times", 0xD7},
    {"divide", 0xF7},   {"euro", 0x20AC},   {"pound", 0xA3},    {"yen", 0xA5},     {"cent", 0xA2},
    {"sect", 0xA7},     {"para", 0xB6},     {"iexcl", 0xA1},    {"iquest", 0xBF},  {"shy", 0xAD},
    {"ensp", 0x2002},   {"emsp", 0x2003},   {"thinsp", 0x2009}, {"zwnj", 0x200C},  {"zwj", 0x200D},
    {"dagger", 0x2020}, {"permil", 0x2030}, {"larr", 0x2190},   {"rarr", 0x2192},  {"frac12", 0xBD},
    {"frac14", 0xBC},   {"frac34", 0xBE},   {"micro", 0xB5},    {"auml", 0xE4},    {"ouml", 0xF6},
    {"uuml", 0xFC},     {"Auml", 0xC4},     {"Ouml", 0xD6},     {"Uuml", 0xDC},    {"szlig", 0xDF},
    {"eacute", 0xE9},   {"egrave", 0xE8},   {"agrave", 0xE0},   {"aacute", 0xE1},  {"ccedil", 0xE7},
    {"ntilde", 0xF1},   {"Eacute", 0xC9},
}};

// Old pages write these without the semicolon, even with letters straight after ("&lt3");
// browsers read them anyway.
constexpr std::array<NamedReference, 5> kLegacyReferences = {
    {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"nbsp", 0xA0}}};

bool is_block_tag(std::string_view name) {
  static constexpr std::array<std::string_view, 24> kBlocks = {
      "p",  "div", "li",  "tr", "h1", "h2", "h3", "h4",      "h5",      "h6",     "blockquote", "table",
      "ul", "ol",  "pre", "hr", "dl", "dt", "dd", "section", "article", "header", "footer",     "center"};
  return std::find(kBlocks.begin(), kBlocks.end(), name) != kBlocks.end();
}

// Elements whose content is no text to read.
bool drops_content(std::string_view name) {
  return name == "script" || name == "style" || name == "head" || name == "title";
}

// A code point from a numeric reference as browsers map it: the C1 range as Windows-1252 (mail
// from Windows writes &#146; for an apostrophe), what is no scalar value as U+FFFD.
char32_t numeric_reference(std::uint32_t n) {
  if (n >= 0x80 && n <= 0x9F) {
    const std::string utf8 = mime_detail::cp1252_to_utf8(std::string(1, static_cast<char>(n)));
    size_t i = 0;
    return next_code_point(utf8, i);
  }
  if (n == 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return 0xFFFD;
  return n;
}

class TagStripper {
 public:
  TagStripper(std::string_view html, size_t max_bytes) : in_(html), out_(max_bytes) {}

  std::string run() {
    while (pos_ < in_.size() && !out_.full()) {
      if (in_[pos_] == '<') {
        markup();
      } else if (in_[pos_] == '&') {
        reference();
      } else {
        out_.put(next_code_point(in_, pos_));
      }
    }
    return out_.take();
  }

 private:
  // At a "<": a comment, a declaration, a tag, or a "<" that is text.
  void markup() {
    const std::string_view rest = in_.substr(pos_ + 1);
    if (rest.starts_with("!--")) {
      skip_past(pos_ + 4, "-->");
    } else if (rest.starts_with("!") || rest.starts_with("?")) {
      skip_past(pos_ + 2, ">");
    } else {
      const bool end_tag = rest.starts_with("/");
      const size_t name_at = pos_ + 1 + (end_tag ? 1 : 0);
      if (name_at >= in_.size() || !is_letter(in_[name_at])) {
        out_.put('<');
        ++pos_;
        return;
      }
      size_t i = name_at;
      while (i < in_.size() && is_name_char(in_[i])) ++i;
      // No tag acted on has a longer name; a longer one costs no copy.
      const std::string name = i - name_at <= 10 ? to_lower_ascii(in_.substr(name_at, i - name_at)) : "";
      pos_ = tag_end(i);
      tag(name, end_tag);
    }
  }

  void tag(const std::string& name, bool end_tag) {
    if (!end_tag && drops_content(name)) {
      skip_content_of(name);
    } else if (name == "br") {
      out_.line_break();
    } else if (is_block_tag(name)) {
      out_.block();
    } else if (name == "td" || name == "th") {
      out_.space();
    }
  }

  // Past the ">" that ends a tag whose attributes start at `i`. A quote opens only as an attribute
  // value, so a stray apostrophe in a tag hides no text; an unclosed one runs to the end.
  size_t tag_end(size_t i) const {
    char quote = 0;
    bool after_equals = false;
    for (; i < in_.size(); ++i) {
      const char c = in_[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '>') {
        return i + 1;
      } else if ((c == '"' || c == '\'') && after_equals) {
        quote = c;
      }
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') after_equals = c == '=' && quote == 0;
    }
    return in_.size();
  }

  void skip_past(size_t from, std::string_view end) {
    const size_t at = from <= in_.size() ? in_.find(end, from) : std::string_view::npos;
    pos_ = at == std::string_view::npos ? in_.size() : at + end.size();
  }

  // Past the end tag of `name` (case aside), or to the end of the input without one. A head also
  // ends where the body starts.
  void skip_content_of(const std::string& name) {
    for (size_t lt = in_.find('<', pos_); lt != std::string_view::npos; lt = in_.find('<', lt + 1)) {
      const bool end_tag = lt + 1 < in_.size() && in_[lt + 1] == '/' && closes_at(lt + 2, name);
      if (end_tag || (name == "head" && closes_at(lt + 1, "body"))) {
        pos_ = lt;
        skip_past(lt, ">");
        return;
      }
    }
    pos_ = in_.size();
  }

  // Whether the tag name `name` is written at `at` and ends there.
  bool closes_at(size_t at, std::string_view name) const {
    if (at + name.size() > in_.size() || !iequals_ascii(in_.substr(at, name.size()), name)) return false;
    return at + name.size() == in_.size() || !is_name_char(in_[at + name.size()]);
  }

  // At a "&": a character reference, or a "&" that is text.
  void reference() {
    const size_t start = pos_;
    std::optional<char32_t> c = in_.substr(pos_ + 1).starts_with("#") ? numeric() : named();
    if (!c) {
      pos_ = start + 1;
      out_.put('&');
      return;
    }
    out_.put(*c);
  }

  std::optional<char32_t> numeric() {
    size_t i = pos_ + 2;
    const bool hex = i < in_.size() && (in_[i] == 'x' || in_[i] == 'X');
    if (hex) ++i;
    const size_t digits_at = i;
    std::uint32_t n = 0;
    for (; i < in_.size(); ++i) {
      const char c = in_[i];
      const int d = is_digit(c) ? c - '0' : hex && is_letter(c) && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
      if (d < 0) break;
      n = std::min<std::uint32_t>(n * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
    }
    if (i == digits_at) return std::nullopt;
    pos_ = i < in_.size() && in_[i] == ';' ? i + 1 : i;
    return numeric_reference(n);
  }

  std::optional<char32_t> named() {
    size_t i = pos_ + 1;
    while (i < in_.size() && i - pos_ <= 8 && (is_letter(in_[i]) || is_digit(in_[i]))) ++i;
    const std::string_view name = in_.substr(pos_ + 1, i - pos_ - 1);
    if (i < in_.size() && in_[i] == ';') {
      for (const NamedReference& r : kNamedReferences) {
        if (r.name == name) {
          pos_ = i + 1;
          return r.c;
        }
      }
    }
    for (const NamedReference& r : kLegacyReferences) {
      if (name.starts_with(r.name)) {
        pos_ += 1 + r.name.size();
        return r.c;
      }
    }
    return std::nullopt;
  }

  std::string_view in_;
  size_t pos_ = 0;
  TextOut out_;
};

}  // namespace

std::string strip_tags_linearly(std::string_view html, size_t max_bytes) {
  // Every character goes out through put(), as valid UTF-8 (a stray byte as U+FFFD), so the input
  // is read no further than the text needs.
  return TagStripper(html, max_bytes).run();
}

}  // namespace qs
