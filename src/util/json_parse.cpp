// The text half of the strict reader: JSON text to a Value tree (see json_read.hpp).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <span>
#include <stdexcept>

#include "util/json_read.hpp"
#include "util/text.hpp"

namespace qs {
namespace json {

// ---- Parser -----------------------------------------------------------------------------------
//
// Shaped after the reference reader so that its messages and positions come out the same: errors
// about a byte already consumed point just after it (`error`), errors about the next byte point
// at it (`peek_error`), as line and byte column.

namespace {

enum class Code {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  ExpectedIdent,
  ExpectedValue,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidCodePoint,
  ControlCharacter,
  KeyMustBeString,
  LoneLeadingSurrogate,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimit,
};

const char* code_text(Code c) {
  switch (c) {
    case Code::EofList: return "EOF while parsing a list";
    case Code::EofObject: return "EOF while parsing an object";
    case Code::EofString: return "EOF while parsing a string";
    case Code::EofValue: return "EOF while parsing a value";
    case Code::ExpectedColon: return "expected `:`";
    case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case Code::ExpectedIdent: return "expected ident";
    case Code::ExpectedValue: return "expected value";
    case Code::InvalidEscape: return "invalid escape";
    case Code::InvalidNumber: return "invalid number";
    case Code::NumberOutOfRange: return "number out of range";
    case Code::InvalidCodePoint: return "invalid unicode code point";
    case Code::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::KeyMustBeString: return "key must be a string";
    case Code::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case Code::TrailingComma: return "trailing comma";
    case Code::TrailingCharacters: return "trailing characters";
    case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Code::RecursionLimit: return "recursion limit exceeded";
  }
  return "invalid JSON";
}

JsonError::Category code_category(Code c) {
  switch (c) {
    case Code::EofList:
    case Code::EofObject:
    case Code::EofString:
    case Code::EofValue: return JsonError::Category::Eof;
    default: return JsonError::Category::Syntax;
  }
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Two passes over the text: the first checks it whole and counts each array's and object's entries
// (in the order they open), the second builds each one in a block of exactly that size. Growing
// them as they are read would hold up to three times the room at once, which for tiny items is
// most of the cost.
class Parser {
 public:
  Parser(std::string_view text, Members members) : s_(text), as_map_(members == Members::AsMap) {}

  Value parse_document() {
    counting_ = true;
    parse_any();
    if (parse_whitespace()) throw peek_error(Code::TrailingCharacters);
    counting_ = false;
    i_ = 0;
    remaining_depth_ = depth_limit;
    return parse_any();
  }

  // A map keeps each key once with its last value, in byte order of the keys.
  static void sort_object(Value& object) {
    std::span<Member> members = object.members();
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    size_t out = 0;
    for (size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key == members[i].key) continue;
      if (out != i) members[out] = std::move(members[i]);
      ++out;
    }
    for (size_t i = out; i < members.size(); ++i) members[i].~Member();
    object.size_ = static_cast<std::uint32_t>(out);
  }

 private:
  // The cursor.
  std::optional<unsigned char> peek() const {
    if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_]);
    return std::nullopt;
  }
  unsigned char peek_or_null() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0; }
  std::optional<unsigned char> next() {
    if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_++]);
    return std::nullopt;
  }
  void eat() { ++i_; }

  std::optional<unsigned char> parse_whitespace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return std::nullopt;
  }

  JsonError error_at(Code code, size_t index) const {
    size_t line = 1;
    size_t line_start = 0;
    for (size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    const size_t column = index - line_start;
    return JsonError(
        std::string(code_text(code)) + " at line " + std::to_string(line) + " column " + std::to_string(column),
        code_category(code), line, column);
  }
  JsonError error(Code code) const { return error_at(code, i_); }
  JsonError peek_error(Code code) const { return error_at(code, std::min(s_.size(), i_ + 1)); }

  // The grammar.
  Value parse_any() {
    const auto c = parse_whitespace();
    if (!c) throw peek_error(Code::EofValue);
    switch (*c) {
      case 'n':
        eat();
        parse_ident("ull");
        return Value();
      case 't':
        eat();
        parse_ident("rue");
        return Value::boolean(true);
      case 'f':
        eat();
        parse_ident("alse");
        return Value::boolean(false);
      case '-': eat(); return parse_number(false);
      case '"': {
        eat();
        parse_string();
        return counting_ ? Value() : Value::string(text_);
      }
      case '[': return parse_array();
      case '{': return parse_object();
      default:
        if (*c >= '0' && *c <= '9') return parse_number(true);
        throw peek_error(Code::ExpectedValue);
    }
  }

  void parse_ident(std::string_view rest) {
    for (char expected : rest) {
      const auto c = next();
      if (!c) throw error(Code::EofValue);
      if (*c != static_cast<unsigned char>(expected)) throw error(Code::ExpectedIdent);
    }
  }

  void enter() {
    if (--remaining_depth_ == 0) throw peek_error(Code::RecursionLimit);
  }
  void leave() { ++remaining_depth_; }

  // Where this array's or object's count goes (first pass) or comes from (second pass).
  std::uint32_t open_count() {
    if (counting_) {
      counts_.push_back(0);
      return 0;
    }
    return counts_[next_count_++];
  }
  void close_count(size_t slot, size_t n) {
    if (!counting_) return;
    if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON array or object too long");
    counts_[slot] = static_cast<std::uint32_t>(n);
  }

  Value parse_array() {
    enter();
    eat();
    const size_t slot = counts_.size();
    Value v = Value::with_room(Kind::Array, open_count());
    size_t n = 0;
    bool first = true;
    for (;;) {
      auto c = parse_whitespace();
      if (c == ']') break;
      if (!c) throw peek_error(Code::EofList);
      if (!first) {
        if (*c != ',') throw peek_error(Code::ExpectedListCommaOrEnd);
        eat();
        c = parse_whitespace();
        if (c == ']') throw peek_error(Code::TrailingComma);
        if (!c) throw peek_error(Code::EofValue);
      }
      first = false;
      Value e = parse_any();
      if (!counting_) new (v.u_.elements + v.size_++) Value(std::move(e));
      ++n;
    }
    leave();
    eat();  // ']'
    close_count(slot, n);
    return v;
  }

  Value parse_object() {
    enter();
    eat();
    const size_t slot = counts_.size();
    Value v = Value::with_room(Kind::Object, open_count());
    size_t n = 0;
    bool first = true;
    for (;;) {
      auto c = parse_whitespace();
      if (c == '}') break;
      if (!c) throw peek_error(Code::EofObject);
      if (!first) {
        if (*c != ',') throw peek_error(Code::ExpectedObjectCommaOrEnd);
        eat();
        c = parse_whitespace();
        if (c == '}') throw peek_error(Code::TrailingComma);
        if (!c) throw peek_error(Code::EofValue);
      }
      first = false;
      if (*c != '"') throw peek_error(Code::KeyMustBeString);
      eat();
      parse_string();
      std::string key = counting_ ? std::string() : text_;
      const auto colon = parse_whitespace();
      if (!colon) throw peek_error(Code::EofObject);
      if (*colon != ':') throw peek_error(Code::ExpectedColon);
      eat();
      Value value = parse_any();
      if (!counting_) new (v.u_.members + v.size_++) Member{std::move(key), std::move(value)};
      ++n;
    }
    leave();
    eat();  // '}'
    close_count(slot, n);
    if (as_map_ && !counting_) sort_object(v);
    return v;
  }

  // After the opening quote; consumes the closing one. The text goes to text_, whose room is
  // reused from string to string.
  void parse_string() {
    std::string& out = text_;
    out.clear();
    size_t start = i_;
    for (;;) {
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (i_ == s_.size()) throw error(Code::EofString);
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.append(s_.data() + start, i_ - start);
        ++i_;
        if (!is_valid_utf8(out)) throw error(Code::InvalidCodePoint);
        return;
      }
      if (c == '\\') {
        out.append(s_.data() + start, i_ - start);
        ++i_;
        parse_escape(out);
        start = i_;
        continue;
      }
      ++i_;
      throw error(Code::ControlCharacter);
    }
  }

  void parse_escape(std::string& out) {
    const auto c = next();
    if (!c) throw error(Code::EofString);
    switch (*c) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': break;
      default: throw error(Code::InvalidEscape);
    }
    const std::uint32_t n1 = decode_hex_escape();
    if (n1 >= 0xDC00 && n1 <= 0xDFFF) throw error(Code::LoneLeadingSurrogate);
    if (n1 < 0xD800 || n1 > 0xDBFF) {
      append_utf8(out, n1);
      return;
    }
    // A leading surrogate must be followed by its trailing half.
    auto b = next();
    if (!b) throw error(Code::EofString);
    if (*b != '\\') throw error(Code::UnexpectedEndOfHexEscape);
    b = next();
    if (!b) throw error(Code::EofString);
    if (*b != 'u') throw error(Code::UnexpectedEndOfHexEscape);
    const std::uint32_t n2 = decode_hex_escape();
    if (n2 < 0xDC00 || n2 > 0xDFFF) throw error(Code::LoneLeadingSurrogate);
    append_utf8(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  }

  std::uint32_t decode_hex_escape() {
    if (i_ + 4 > s_.size()) {
      i_ = s_.size();
      throw error(Code::EofString);
    }
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(static_cast<unsigned char>(s_[i_]));
      ++i_;
      if (h < 0) throw error(Code::InvalidEscape);
      n = (n << 4) | static_cast<std::uint32_t>(h);
    }
    return n;
  }

  // After an optional '-'. Integers that fit keep their 64-bit value; everything else is a double.
  Value parse_number(bool positive) {
    const size_t start = positive ? i_ : i_ - 1;
    const auto first = next();
    if (!first) throw error(Code::EofValue);
    bool fits_u64 = true;
    std::uint64_t significand = 0;
    if (*first == '0') {
      if (const unsigned char c = peek_or_null(); c >= '0' && c <= '9') throw peek_error(Code::InvalidNumber);
    } else if (*first >= '1' && *first <= '9') {
      significand = *first - '0';
      while (peek_or_null() >= '0' && peek_or_null() <= '9') {
        const std::uint64_t digit = peek_or_null() - '0';
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) fits_u64 = false;
        if (fits_u64) significand = significand * 10 + digit;
        eat();
      }
    } else {
      throw error(Code::InvalidNumber);
    }

    bool is_float = !fits_u64;
    if (peek_or_null() == '.') {
      is_float = true;
      eat();
      bool any_digit = false;
      while (peek_or_null() >= '0' && peek_or_null() <= '9') {
        eat();
        any_digit = true;
      }
      if (!any_digit) throw peek_error(peek() ? Code::InvalidNumber : Code::EofValue);
    }
    bool exponent_overflow_to_zero = false;
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      is_float = true;
      exponent_overflow_to_zero = parse_exponent(start);
    }

    if (!is_float) {
      if (positive) return Value::unsigned_integer(significand);
      // Negative: i64 down to its minimum; "-0" and anything lower are floating point.
      if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
        Value v = Value::unsigned_integer((~significand) + 1);  // two's complement of the magnitude
        v.negative_ = true;
        return v;
      }
    }
    double d = exponent_overflow_to_zero ? 0.0 : to_double(s_.substr(start, i_ - start));
    if (!positive && d == 0.0) d = -0.0;
    if (std::isinf(d)) throw error(Code::NumberOutOfRange);
    return Value::floating(d);
  }

  // After the mantissa, at 'e' or 'E'. Returns true when an absurdly long exponent makes the value
  // zero (the reference reader gives 0 for a zero mantissa or a negative exponent there).
  bool parse_exponent(size_t number_start) {
    eat();
    bool positive_exp = true;
    if (peek_or_null() == '+') {
      eat();
    } else if (peek_or_null() == '-') {
      eat();
      positive_exp = false;
    }
    const auto first = next();
    if (!first) throw error(Code::EofValue);
    if (*first < '0' || *first > '9') throw error(Code::InvalidNumber);
    std::int64_t exp = *first - '0';
    while (peek_or_null() >= '0' && peek_or_null() <= '9') {
      eat();
      exp = exp * 10 + (s_[i_ - 1] - '0');
      if (exp > std::numeric_limits<std::int32_t>::max()) {
        if (!mantissa_is_zero(number_start) && positive_exp) throw error(Code::NumberOutOfRange);
        while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
        return true;
      }
    }
    return false;
  }

  bool mantissa_is_zero(size_t number_start) const {
    for (size_t k = number_start; k < i_; ++k) {
      const char c = s_[k];
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') return false;
    }
    return true;
  }

  // Correctly rounded; out-of-range results become infinity (too large) or zero (too small).
  static double to_double(std::string_view lexeme) {
    double d = 0;
    const auto [ptr, ec] = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), d);
    (void)ptr;
    if (ec == std::errc::result_out_of_range) {
      return decimal_exponent(lexeme) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return d;
  }

  // The power of ten of the first significant digit (1.5e3 → 3, 0.01 → -2).
  static std::int64_t decimal_exponent(std::string_view lexeme) {
    std::int64_t lead = 0;
    bool seen_point = false;
    bool found = false;
    std::int64_t int_digits = 0;
    std::int64_t frac_zeros = 0;
    size_t k = lexeme[0] == '-' ? 1 : 0;
    for (; k < lexeme.size() && lexeme[k] != 'e' && lexeme[k] != 'E'; ++k) {
      const char c = lexeme[k];
      if (c == '.') {
        seen_point = true;
        continue;
      }
      if (!seen_point) {
        if (found || c != '0') {
          found = true;
          ++int_digits;
        }
      } else if (!found) {
        if (c == '0') {
          ++frac_zeros;
        } else {
          found = true;
        }
      }
    }
    lead = int_digits > 0 ? int_digits - 1 : -(frac_zeros + 1);
    std::int64_t exp = 0;
    if (k < lexeme.size()) {
      ++k;
      bool neg = false;
      if (k < lexeme.size() && (lexeme[k] == '+' || lexeme[k] == '-')) neg = lexeme[k++] == '-';
      for (; k < lexeme.size() && exp < 100000000000; ++k) exp = exp * 10 + (lexeme[k] - '0');
      if (neg) exp = -exp;
    }
    return lead + exp;
  }

  std::string_view s_;
  size_t i_ = 0;
  bool as_map_;
  int remaining_depth_ = depth_limit;
  bool counting_ = false;
  std::vector<std::uint32_t> counts_;  // entries per array and object, in the order they open
  size_t next_count_ = 0;
  std::string text_;  // the last string read
};

Value parse(std::string_view text, Members members) { return Parser(text, members).parse_document(); }

void sort_members(Value& v) {
  if (v.is_array()) {
    for (Value& e : v.elements()) sort_members(e);
  } else if (v.is_object()) {
    for (Member& m : v.members()) sort_members(m.value);
    Parser::sort_object(v);
  }
}

}  // namespace json
}  // namespace qs
