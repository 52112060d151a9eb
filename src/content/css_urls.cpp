// A reduced CSS tokenizer (CSS Syntax Level 3): just enough tokens to find the addresses. Where it
// is unsure it reports an address rather than miss one: a wrong guess shows a needless banner,
// a missed address loads a picture the user did not allow.
#include "content/css_urls.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "content/sanitize_url.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

bool is_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool is_space(char c) { return c == ' ' || c == '\t' || is_newline(c); }
bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool is_name_start(char c) {
  return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-'; }

// Functions whose string arguments are addresses.
bool takes_address_strings(std::string_view name) {
  return name == "url" || name == "src" || name == "image" || name.ends_with("image-set") ||
         name.ends_with("cross-fade");
}

// Functions whose other arguments stand in for a missing value: var(--a, "http://h/x").
bool substitutes(std::string_view name) { return name == "var" || name == "env"; }

// A string that var() may carry into url(), src() or image-set(): one with a scheme, or one that
// names a host of its own by two leading slashes.
bool looks_like_address(std::string_view text) {
  if (parse_url_shape(text).shape != UrlShape::Relative) return true;
  const std::string input = url_parser_input(text);
  return input.size() >= 2 && (input[0] == '/' || input[0] == '\\') && (input[1] == '/' || input[1] == '\\');
}

enum class Function : uint8_t { Other, TakesAddresses, Substitutes };

class Scanner {
 public:
  explicit Scanner(std::string_view css) : s_(css) {}

  bool run(const std::function<bool(std::string_view)>& visit) {
    // What each open function (or bare "(") does with a string, and a running count of the open
    // var() and env(), so a string never scans the stack.
    std::vector<Function> functions;
    size_t substituting = 0;
    bool after_import = false;
    // Inside the value of a custom property ("--u: ..."), or the block after one (an @property
    // rule, whose initial-value a var() also yields), up to its ";" or "}".
    bool in_custom = false;
    int custom_braces = 0;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '/' && at(i_ + 1) == '*') {
        const size_t end = s_.find("*/", i_ + 2);
        i_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else if (is_space(c)) {
        ++i_;
      } else if (c == '"' || c == '\'') {
        const std::string text = string_token(c);
        const bool inside = !functions.empty() && functions.back() == Function::TakesAddresses;
        const bool substituted = in_custom || substituting > 0;
        if ((inside || after_import || (substituted && looks_like_address(text))) && visit(text)) return true;
        after_import = false;
      } else if (starts_ident(i_)) {
        const std::string name = to_lower_ascii(consume_name());
        after_import = false;
        if (at(i_) != '(') {
          if (name.starts_with("--") && functions.empty()) in_custom = true;
          continue;
        }
        ++i_;
        if (name == "url" && !quote_follows()) {
          if (visit(url_token())) return true;
        } else {
          const Function f = takes_address_strings(name) ? Function::TakesAddresses
                             : substitutes(name)         ? Function::Substitutes
                                                         : Function::Other;
          if (f == Function::Substitutes) ++substituting;
          functions.push_back(f);
        }
      } else if (c == '@') {
        ++i_;
        after_import = starts_ident(i_) && to_lower_ascii(consume_name()) == "import";
      } else {
        if (c == '(') functions.push_back(Function::Other);
        if (c == ')' && !functions.empty()) {
          if (functions.back() == Function::Substitutes) --substituting;
          functions.pop_back();
        }
        if (in_custom && c == '{') ++custom_braces;
        if (in_custom && c == '}' && (custom_braces == 0 || --custom_braces == 0)) in_custom = false;
        if (in_custom && c == ';' && custom_braces == 0 && functions.empty()) in_custom = false;
        after_import = false;
        ++i_;
      }
    }
    return false;
  }

 private:
  char at(size_t k) const { return k < s_.size() ? s_[k] : '\0'; }
  bool starts_escape(size_t k) const { return at(k) == '\\' && k + 1 < s_.size() && !is_newline(s_[k + 1]); }
  bool starts_ident(size_t k) const {
    if (at(k) == '-') return is_name_start(at(k + 1)) || at(k + 1) == '-' || starts_escape(k + 1);
    return (k < s_.size() && is_name_start(s_[k])) || starts_escape(k);
  }

  // At a backslash that starts an escape; appends what it stands for.
  void consume_escape(std::string& out) {
    ++i_;
    if (i_ >= s_.size()) {
      append_utf8(out, 0xFFFD);
      return;
    }
    if (is_hex(s_[i_])) {
      char32_t cp = 0;
      for (int n = 0; n < 6 && i_ < s_.size() && is_hex(s_[i_]); ++n, ++i_) {
        cp = cp * 16 + static_cast<char32_t>(hex_value(s_[i_]));
      }
      if (at(i_) == '\r' && at(i_ + 1) == '\n') {
        i_ += 2;
      } else if (i_ < s_.size() && is_space(s_[i_])) {
        ++i_;
      }
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      append_utf8(out, cp);
      return;
    }
    append_utf8(out, next_code_point(s_, i_));
  }

  std::string consume_name() {
    std::string out;
    while (i_ < s_.size()) {
      if (is_name_char(s_[i_])) {
        out += s_[i_++];
      } else if (starts_escape(i_)) {
        consume_escape(out);
      } else {
        break;
      }
    }
    return out;
  }

  // At the opening quote. An unescaped line break ends the string (a bad string, still reported).
  std::string string_token(char quote) {
    std::string out;
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == quote) {
        ++i_;
        break;
      }
      if (is_newline(c)) break;
      if (c == '\\') {
        if (i_ + 1 >= s_.size()) {
          ++i_;
        } else if (is_newline(s_[i_ + 1])) {
          i_ += s_[i_ + 1] == '\r' && at(i_ + 2) == '\n' ? 3 : 2;
        } else {
          consume_escape(out);
        }
        continue;
      }
      out += c;
      ++i_;
    }
    return out;
  }

  // After "url(": white space, then a quote makes it a function holding a string.
  bool quote_follows() {
    size_t k = i_;
    while (k < s_.size() && is_space(s_[k])) ++k;
    return at(k) == '"' || at(k) == '\'';
  }

  // The unquoted argument of url(), up to its ")". A malformed one is reported all the same.
  std::string url_token() {
    std::string out;
    while (i_ < s_.size() && is_space(s_[i_])) ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ')') {
        ++i_;
        break;
      }
      if (starts_escape(i_)) {
        consume_escape(out);
      } else {
        if (!is_space(c)) out += c;
        ++i_;
      }
    }
    return out;
  }

  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

bool any_css_url(std::string_view css, const std::function<bool(std::string_view)>& visit) {
  return Scanner(css).run(visit);
}

}  // namespace qs
