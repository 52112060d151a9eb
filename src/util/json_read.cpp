// Values, descriptions, typed readers and union tags of the strict reader (see json_read.hpp).
#include "util/json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace qs {
namespace json {

// ---- Value ------------------------------------------------------------------------------------

namespace {

// Blocks are raw: entries are built in place one by one, so a value half built when an
// allocation fails still frees exactly what it holds.
template <class T>
T* allocate_entries(size_t n) {
  if (n == 0) return nullptr;
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON array or object too long");
  return static_cast<T*>(::operator new(n * sizeof(T)));
}

}  // namespace

Value::Value(const Value& other) : kind_(other.kind_), negative_(other.negative_) {
  switch (kind_) {
    case Kind::String:
      if (other.size_ > kInlineString) {
        u_.text = static_cast<char*>(::operator new(other.size_));
        std::memcpy(u_.text, other.u_.text, other.size_);
      } else {
        u_ = other.u_;
      }
      size_ = other.size_;
      break;
    case Kind::Array:
      u_.elements = allocate_entries<Value>(other.size_);
      for (; size_ < other.size_; ++size_) new (u_.elements + size_) Value(other.u_.elements[size_]);
      break;
    case Kind::Object:
      u_.members = allocate_entries<Member>(other.size_);
      for (; size_ < other.size_; ++size_) new (u_.members + size_) Member(other.u_.members[size_]);
      break;
    default: u_ = other.u_;
  }
}

Value::Value(Value&& other) noexcept { take(other); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    release();
    take(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    release();
    take(other);
  }
  return *this;
}

Value::~Value() { release(); }

void Value::release() noexcept {
  switch (kind_) {
    case Kind::String:
      if (size_ > kInlineString) ::operator delete(u_.text);
      break;
    case Kind::Array:
      for (std::uint32_t i = 0; i < size_; ++i) u_.elements[i].~Value();
      ::operator delete(u_.elements);
      break;
    case Kind::Object:
      for (std::uint32_t i = 0; i < size_; ++i) u_.members[i].~Member();
      ::operator delete(u_.members);
      break;
    default: break;
  }
  kind_ = Kind::Null;
  size_ = 0;
  u_.bits = 0;
}

void Value::take(Value& other) noexcept {
  kind_ = other.kind_;
  negative_ = other.negative_;
  size_ = other.size_;
  u_ = other.u_;
  other.kind_ = Kind::Null;
  other.size_ = 0;
  other.u_.bits = 0;
}

Value Value::with_room(Kind kind, size_t n) {
  Value v;
  if (kind == Kind::Array) {
    v.u_.elements = allocate_entries<Value>(n);
  } else {
    v.u_.members = allocate_entries<Member>(n);
  }
  v.kind_ = kind;
  return v;
}

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::Boolean;
  v.u_.boolean = b;
  return v;
}

Value Value::integer(std::int64_t n) {
  Value v;
  v.kind_ = Kind::Integer;
  v.u_.bits = static_cast<std::uint64_t>(n);
  v.negative_ = n < 0;
  return v;
}

Value Value::unsigned_integer(std::uint64_t n) {
  Value v;
  v.kind_ = Kind::Integer;
  v.u_.bits = n;
  return v;
}

Value Value::floating(double d) {
  Value v;
  v.kind_ = Kind::Floating;
  v.u_.floating = d;
  return v;
}

Value Value::string(std::string_view s) {
  if (s.size() > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("JSON string too long");
  Value v;
  if (s.size() > kInlineString) {
    v.u_.text = static_cast<char*>(::operator new(s.size()));
    std::memcpy(v.u_.text, s.data(), s.size());
  } else if (!s.empty()) {
    std::memcpy(v.u_.chars, s.data(), s.size());
  }
  v.kind_ = Kind::String;
  v.size_ = static_cast<std::uint32_t>(s.size());
  return v;
}

Value Value::array(std::vector<Value> elements) {
  Value v = with_room(Kind::Array, elements.size());
  for (Value& e : elements) new (v.u_.elements + v.size_++) Value(std::move(e));
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v = with_room(Kind::Object, members.size());
  for (Member& m : members) new (v.u_.members + v.size_++) Member(std::move(m));
  return v;
}

bool Value::as_bool() const {
  if (!is_bool()) throw_invalid_type(*this, "a boolean");
  return u_.boolean;
}

std::string_view Value::as_string() const {
  if (!is_string()) throw_invalid_type(*this, "a string");
  return {size_ > kInlineString ? u_.text : u_.chars, size_};
}

std::span<const Value> Value::elements() const {
  if (!is_array()) throw_invalid_type(*this, "a sequence");
  return {u_.elements, size_};
}

std::span<Value> Value::elements() {
  if (!is_array()) throw_invalid_type(*this, "a sequence");
  return {u_.elements, size_};
}

std::span<const Member> Value::members() const {
  if (!is_object()) throw_invalid_type(*this, "a map");
  return {u_.members, size_};
}

std::span<Member> Value::members() {
  if (!is_object()) throw_invalid_type(*this, "a map");
  return {u_.members, size_};
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (kind_ != Kind::Integer) return std::nullopt;
  if (negative_) return static_cast<std::int64_t>(u_.bits);
  if (u_.bits > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(u_.bits);
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (kind_ != Kind::Integer || negative_) return std::nullopt;
  return u_.bits;
}

bool Value::is_negative_integer() const noexcept { return kind_ == Kind::Integer && negative_; }

double Value::as_double() const {
  if (kind_ == Kind::Floating) return u_.floating;
  if (kind_ == Kind::Integer) {
    return negative_ ? static_cast<double>(static_cast<std::int64_t>(u_.bits)) : static_cast<double>(u_.bits);
  }
  throw_invalid_type(*this, "f64");
}

std::string Value::number_text() const {
  if (kind_ == Kind::Floating) return float_text(u_.floating);
  if (kind_ == Kind::Integer) {
    return negative_ ? std::to_string(static_cast<std::int64_t>(u_.bits)) : std::to_string(u_.bits);
  }
  throw_invalid_type(*this, "a number");
}

const Value* Value::find(std::string_view key) const noexcept {
  if (kind_ != Kind::Object) return nullptr;
  for (std::uint32_t i = size_; i-- > 0;) {
    if (u_.members[i].key == key) return &u_.members[i].value;
  }
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null: return true;
    case Kind::Boolean: return a.as_bool() == b.as_bool();
    case Kind::Integer: return a.negative_ == b.negative_ && a.u_.bits == b.u_.bits;
    case Kind::Floating: return a.u_.floating == b.u_.floating;
    case Kind::String: return a.as_string() == b.as_string();
    case Kind::Array: return std::ranges::equal(a.elements(), b.elements());
    case Kind::Object: return std::ranges::equal(a.members(), b.members());
  }
  return false;
}

static_assert(sizeof(Value) == 16, "a value of a huge array must stay small");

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
std::string quoted(std::string_view s) {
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
  return std::string(v.as_string());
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
  throw JsonError("unknown variant `" + std::string(tag->as_string()) + "`, expected " +
                  (tags.size() == 1 ? expected : "one of " + expected));
}

}  // namespace json
}  // namespace qs
