// Values, descriptions, typed readers and union tags of the strict reader (see json_read.hpp).
#include "util/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace qs {
namespace json {

// ---- Value ------------------------------------------------------------------------------------

Value Value::boolean(bool b) {
  Value v;
  v.data_ = b;
  return v;
}

Value Value::integer(std::int64_t n) {
  Value v;
  v.data_ = Integer{static_cast<std::uint64_t>(n), n < 0};
  return v;
}

Value Value::unsigned_integer(std::uint64_t n) {
  Value v;
  v.data_ = Integer{n, false};
  return v;
}

Value Value::floating(double d) {
  Value v;
  v.data_ = d;
  return v;
}

Value Value::string(std::string s) {
  Value v;
  v.data_ = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> elements) {
  Value v;
  v.data_ = std::move(elements);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.data_ = std::move(members);
  return v;
}

bool Value::as_bool() const {
  if (!is_bool()) throw_invalid_type(*this, "a boolean");
  return std::get<bool>(data_);
}

const std::string& Value::as_string() const {
  if (!is_string()) throw_invalid_type(*this, "a string");
  return std::get<std::string>(data_);
}

const std::vector<Value>& Value::elements() const {
  if (!is_array()) throw_invalid_type(*this, "a sequence");
  return std::get<std::vector<Value>>(data_);
}

std::vector<Value>& Value::elements() {
  if (!is_array()) throw_invalid_type(*this, "a sequence");
  return std::get<std::vector<Value>>(data_);
}

const std::vector<Member>& Value::members() const {
  if (!is_object()) throw_invalid_type(*this, "a map");
  return std::get<std::vector<Member>>(data_);
}

std::vector<Member>& Value::members() {
  if (!is_object()) throw_invalid_type(*this, "a map");
  return std::get<std::vector<Member>>(data_);
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  const auto* n = std::get_if<Integer>(&data_);
  if (!n) return std::nullopt;
  if (n->negative) return static_cast<std::int64_t>(n->bits);
  if (n->bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(n->bits);
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  const auto* n = std::get_if<Integer>(&data_);
  if (!n || n->negative) return std::nullopt;
  return n->bits;
}

bool Value::is_negative_integer() const noexcept {
  const auto* n = std::get_if<Integer>(&data_);
  return n && n->negative;
}

double Value::as_double() const {
  if (const auto* d = std::get_if<double>(&data_)) return *d;
  if (const auto* n = std::get_if<Integer>(&data_)) {
    return n->negative ? static_cast<double>(static_cast<std::int64_t>(n->bits)) : static_cast<double>(n->bits);
  }
  throw_invalid_type(*this, "f64");
}

std::string Value::number_text() const {
  if (const auto* d = std::get_if<double>(&data_)) return float_text(*d);
  if (const auto* n = std::get_if<Integer>(&data_)) {
    return n->negative ? std::to_string(static_cast<std::int64_t>(n->bits)) : std::to_string(n->bits);
  }
  throw_invalid_type(*this, "a number");
}

const Value* Value::find(std::string_view key) const noexcept {
  const auto* members = std::get_if<std::vector<Member>>(&data_);
  if (!members) return nullptr;
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

static_assert(sizeof(Value) <= 40, "values of huge arrays must stay small");

// ---- Descriptions -----------------------------------------------------------------------------

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string out = std::signbit(d) ? "-" : "";
  d = std::fabs(d);
  if (d == 0) return out + "0.0";

  // Shortest round-trip digits, then laid out without an exponent.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exp = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);

  const int n = static_cast<int>(digits.size());
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (exp + 1 >= n) {
    out += digits;
    out.append(static_cast<size_t>(exp + 1 - n), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<size_t>(exp + 1));
    out += '.';
    out += digits.substr(static_cast<size_t>(exp + 1));
  }
  return out;
}

namespace {

// A string between double quotes with the escapes a debug print of a string uses.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default: break;
    }
    char hex[16];
    if (c < 0x20 || c == 0x7F) {
      const auto r = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(c), 16);
      out += "\\u{" + std::string(hex, r.ptr) + "}";
      ++i;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      // C1 control characters (U+0080 to U+009F).
      const unsigned cp = static_cast<unsigned char>(s[i + 1]);
      const auto r = std::to_chars(hex, hex + sizeof hex, cp, 16);
      out += "\\u{" + std::string(hex, r.ptr) + "}";
      i += 2;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Integer: return "integer `" + v.number_text() + "`";
    case Kind::Floating: return "floating point `" + float_text(v.as_double()) + "`";
    case Kind::String: return "string " + quoted(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

void throw_invalid_type(const Value& v, std::string_view expected) {
  throw JsonError("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

void throw_invalid_value(const Value& v, std::string_view expected) {
  throw JsonError("invalid value: " + describe(v) + ", expected " + std::string(expected));
}

void throw_invalid_length(size_t length, std::string_view expected) {
  throw JsonError("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

void throw_missing_field(std::string_view key) { throw JsonError("missing field `" + std::string(key) + "`"); }

void throw_duplicate_field(std::string_view key) { throw JsonError("duplicate field `" + std::string(key) + "`"); }

// ---- Typed readers ----------------------------------------------------------------------------

std::int64_t read_i64(const Value& v) {
  if (!v.is_integer()) throw_invalid_type(v, "i64");
  if (const auto n = v.as_i64()) return *n;
  throw_invalid_value(v, "i64");
}

namespace {

std::uint64_t read_unsigned(const Value& v, std::uint64_t max, std::string_view name) {
  if (!v.is_integer()) throw_invalid_type(v, name);
  const auto n = v.as_u64();
  if (!n || *n > max) throw_invalid_value(v, name);
  return *n;
}

}  // namespace

std::uint64_t read_u64(const Value& v) { return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64"); }

std::uint64_t read_usize(const Value& v) {
  return read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize");
}

std::uint32_t read_u32(const Value& v) {
  return static_cast<std::uint32_t>(read_unsigned(v, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

std::uint16_t read_u16(const Value& v) {
  return static_cast<std::uint16_t>(read_unsigned(v, std::numeric_limits<std::uint16_t>::max(), "u16"));
}

std::string read_string(const Value& v) {
  if (!v.is_string()) throw_invalid_type(v, "a string");
  return v.as_string();
}

bool read_bool(const Value& v) {
  if (!v.is_bool()) throw_invalid_type(v, "a boolean");
  return v.as_bool();
}

std::vector<std::int64_t> read_i64_list(const Value& v) {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  // Id lists are the long ones; room for the usual sizes up front, growth beyond.
  std::vector<std::int64_t> out;
  out.reserve(std::min<size_t>(v.elements().size(), 131072));
  for (const Value& e : v.elements()) out.push_back(read_i64(e));
  return out;
}

std::vector<std::string> read_string_list(const Value& v) { return read_list(v, read_string); }

template <>
std::int64_t read_as<std::int64_t>(const Value& v) {
  return read_i64(v);
}
template <>
std::uint64_t read_as<std::uint64_t>(const Value& v) {
  return read_u64(v);
}
template <>
std::uint32_t read_as<std::uint32_t>(const Value& v) {
  return read_u32(v);
}
template <>
std::uint16_t read_as<std::uint16_t>(const Value& v) {
  return read_u16(v);
}
template <>
bool read_as<bool>(const Value& v) {
  return read_bool(v);
}
template <>
std::string read_as<std::string>(const Value& v) {
  return read_string(v);
}
template <>
std::vector<std::int64_t> read_as<std::vector<std::int64_t>>(const Value& v) {
  return read_i64_list(v);
}
template <>
std::vector<std::string> read_as<std::vector<std::string>>(const Value& v) {
  return read_string_list(v);
}
template <>
Value read_as<Value>(const Value& v) {
  return v;
}

// ---- Tagged unions ----------------------------------------------------------------------------

size_t read_union_tag(const Value& v, std::string_view tag_key, std::string_view union_name,
                      const std::vector<std::string_view>& tags) {
  const Value* tag = nullptr;
  if (v.is_object()) {
    for (const Member& m : v.members()) {
      if (m.key != tag_key) continue;
      if (tag) throw_duplicate_field(tag_key);
      tag = &m.value;
    }
    if (!tag) throw_missing_field(tag_key);
  } else if (v.is_array()) {
    if (v.elements().empty()) {
      throw_invalid_length(0, "internally tagged enum " + std::string(union_name));
    }
    tag = &v.elements().front();
  } else {
    throw_invalid_type(v, "internally tagged enum " + std::string(union_name));
  }
  if (!tag->is_string()) throw_invalid_type(*tag, "variant identifier");
  for (size_t i = 0; i < tags.size(); ++i) {
    if (tags[i] == tag->as_string()) return i;
  }
  std::string expected;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i) expected += ", ";
    expected += "`" + std::string(tags[i]) + "`";
  }
  throw JsonError("unknown variant `" + tag->as_string() + "`, expected " +
                  (tags.size() == 1 ? expected : "one of " + expected));
}

}  // namespace json
}  // namespace qs
