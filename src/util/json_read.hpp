// The strict JSON reader. Parses one JSON text into a value tree and reads typed values and records
// from it with the exact rejection texts that commands, remote requests, queued server changes,
// store.json / keys.json and backup records answer ("missing field `x`", "invalid type: integer `7`,
// expected a string", "invalid length 1, expected struct View with 6 elements", ...).
//
// Two ways to hold an object's members, chosen at parse time:
//   - as written (parse_document): text order, repeated keys kept. Records read straight from their
//     text (store.json, keys.json, queued server changes, sign-in bodies, backup account records)
//     use it, so a field given twice is refused with "duplicate field `x`".
//   - as a map (parse_value): members sorted by key in byte order, a repeated key keeping its last
//     value, as a parsed JSON value holds them. Command payloads and RPC bodies are values of this
//     kind; a record read from one meets its members in key order and never sees a duplicate.
// Both refuse arrays and objects nested 128 or more levels deep.
//
// Everything here is pure: values are plain data, readers are immutable once built (build them once,
// e.g. as function-local statics, and use them from any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qs {

// what() is the reader's message. Syntax errors end with " at line L column C" (L from 1, C the
// bytes consumed on that line, as the reference reader counts); type and record errors carry no
// position.
class JsonError : public std::runtime_error {
 public:
  enum class Category {
    Syntax,  // malformed text, too deep, trailing characters
    Eof,     // the text ended inside a value (an empty text included)
    Data,    // well-formed JSON of the wrong shape for what was read
  };
  explicit JsonError(std::string text, Category category = Category::Data, size_t line = 0, size_t column = 0)
      : std::runtime_error(std::move(text)), category_(category), line_(line), column_(column) {}

  Category category() const noexcept { return category_; }
  // True for syntax and eof errors: the text is not JSON at all.
  bool is_parse_error() const noexcept { return category_ != Category::Data; }
  size_t line() const noexcept { return line_; }  // 0 for data errors
  size_t column() const noexcept { return column_; }

 private:
  Category category_;
  size_t line_;
  size_t column_;
};

namespace json {

class Value;
struct Member;

enum class Kind : std::uint8_t { Null, Boolean, Integer, Floating, String, Array, Object };

// One JSON value. Numbers keep their class as the reference reader decides it: a number written
// without fraction or exponent that fits i64 (negative) or u64 (non-negative) is an integer,
// everything else (fraction, exponent, "-0", beyond the 64-bit ranges) is floating point.
//
// A value costs about what its text does: 16 bytes, strings of up to 8 bytes inside them, longer
// strings and the elements of arrays and objects in one block of exactly their size. A 40 MiB
// request of tiny items must not need gigabytes.
class Value {
 public:
  Value() noexcept {}  // null
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  static Value boolean(bool b);
  static Value integer(std::int64_t n);
  static Value unsigned_integer(std::uint64_t n);
  static Value floating(double d);
  static Value string(std::string_view s);
  static Value array(std::vector<Value> elements);
  static Value object(std::vector<Member> members);

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Boolean; }
  bool is_integer() const noexcept { return kind() == Kind::Integer; }
  bool is_number() const noexcept { return kind() == Kind::Integer || kind() == Kind::Floating; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // REQUIRES the matching kind (checked; a wrong kind throws JsonError with the type message).
  // Views stay valid while the value is neither changed nor gone.
  bool as_bool() const;
  std::string_view as_string() const;
  std::span<const Value> elements() const;
  std::span<const Member> members() const;
  std::span<Value> elements();
  std::span<Member> members();

  // Integers: the value when it fits the type, else nullopt (also for non-integers).
  std::optional<std::int64_t> as_i64() const noexcept;
  std::optional<std::uint64_t> as_u64() const noexcept;
  bool is_negative_integer() const noexcept;
  // Any number as a double (integers converted); REQUIRES is_number().
  double as_double() const;
  // A number in decimal: integers exactly, floating point as float_text() prints it.
  std::string number_text() const;

  // The last member named `key` (what a map would hold), or nullptr; non-objects have no members.
  const Value* find(std::string_view key) const noexcept;

  friend bool operator==(const Value& a, const Value& b);

 private:
  static constexpr std::uint32_t kInlineString = 8;
  // An array or object of `n` entries with room reserved and none built yet.
  static Value with_room(Kind kind, size_t n);
  void release() noexcept;
  void take(Value& other) noexcept;
  // REQUIRES a string of size_ > kInlineString.
  char* heap_text() const noexcept { return u_.text; }

  Kind kind_ = Kind::Null;
  bool negative_ = false;   // Integer: `bits` holds an i64
  std::uint32_t size_ = 0;  // String: bytes; Array, Object: entries built
  union {
    std::uint64_t bits;  // Integer: the value as u64, or as i64 when negative
    bool boolean;
    double floating;
    char chars[kInlineString];  // a short string
    char* text;                 // a longer one, exactly size_ bytes
    Value* elements;            // room for the entries, exactly as many as counted
    Member* members;
  } u_{0};

  friend class Parser;
  friend void sort_members(Value& v);
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) = default;
};

enum class Members { AsWritten, AsMap };

// Arrays and objects nested this deep are refused ("recursion limit exceeded"); 127 levels pass.
inline constexpr int depth_limit = 128;

// Parses exactly one JSON text: white space (space, tab, LF, CR) around one value, nothing else.
// The text must be UTF-8. Throws JsonError (syntax / eof) with the reference reader's message.
Value parse(std::string_view text, Members members);
inline Value parse_document(std::string_view text) { return parse(text, Members::AsWritten); }
inline Value parse_value(std::string_view text) { return parse(text, Members::AsMap); }
// Turns a value held as written into the map form, at every level.
void sort_members(Value& v);

// ---- Descriptions and messages --------------------------------------------------------------

// How a refused value is named: "null", "boolean `true`", "integer `7`", "floating point `2.0`",
// "string \"text\"", "sequence", "map".
std::string describe(const Value& v);
// A double as the descriptions print it: shortest round-trip digits, never an exponent, ".0"
// added when there is no point (2.0, 1000.0, 0.00000015, 1000000000000000000000.0).
std::string float_text(double d);
// Throw JsonError "invalid type: {}, expected {}" / "invalid value: {}, expected {}" /
// "invalid length {}, expected {}".
[[noreturn]] void throw_invalid_type(const Value& v, std::string_view expected);
[[noreturn]] void throw_invalid_value(const Value& v, std::string_view expected);
[[noreturn]] void throw_invalid_length(size_t length, std::string_view expected);

// ---- Typed readers ----------------------------------------------------------------------------
// Each accepts exactly the JSON the argument-type table allows and throws JsonError otherwise
// (null included: wrap in read_optional for "or null").

std::int64_t read_i64(const Value& v);                      // "... expected i64"
std::uint64_t read_u64(const Value& v);                     // "... expected u64" (record fields)
std::uint64_t read_usize(const Value& v);                   // "... expected usize" (command arguments)
std::uint32_t read_u32(const Value& v);                     // "... expected u32"
std::uint16_t read_u16(const Value& v);                     // "... expected u16"
std::string read_string(const Value& v);                    // "... expected a string"
bool read_bool(const Value& v);                             // "... expected a boolean"
std::vector<std::int64_t> read_i64_list(const Value& v);    // "... expected a sequence", then i64
std::vector<std::string> read_string_list(const Value& v);  // "... expected a sequence", then string

// A JSON array read element by element with `read_element` (first refusal wins).
template <class F>
auto read_list(const Value& v, F&& read_element) -> std::vector<std::invoke_result_t<F&, const Value&>> {
  if (!v.is_array()) throw_invalid_type(v, "a sequence");
  std::vector<std::invoke_result_t<F&, const Value&>> out;
  out.reserve(v.elements().size());
  for (const Value& e : v.elements()) out.push_back(read_element(e));
  return out;
}

// null → nullopt, anything else through `read`.
template <class F>
auto read_optional(const Value& v, F&& read) -> std::optional<std::invoke_result_t<F&, const Value&>> {
  if (v.is_null()) return std::nullopt;
  return read(v);
}

// The reader chosen by a C++ type, used by the record reader's member shortcuts:
// int64_t, uint64_t (as u64), uint32_t, uint16_t, bool, std::string, std::vector<int64_t>,
// std::vector<std::string>, Value (any JSON, copied unchanged).
template <class M>
M read_as(const Value& v);

// ---- Records --------------------------------------------------------------------------------
//
// A record is declared once as its name and its fields in order, e.g.
//
//   static const json::RecordReader<View> reader = json::RecordReader<View>("View")
//       .optional("account_id", &View::account_id)   // std::optional<int64_t>
//       .required("kind", &View::kind)
//       ...;
//   View v = reader.read(value);
//
// A field's presence: required (missing → "missing field `x`", null refused by its type reader),
// optional (missing or null leaves it unset), or defaulted (missing leaves the value T{} holds;
// null refused). Lambdas `void(T&, const Value&)` read anything the shortcuts do not (nested
// records, lists of records, u64 named "usize" ...).
//
// Reading follows one rule: an object's members are visited in the order the value holds them;
// a member named like a field is read (a second one is "duplicate field `x`"), others are skipped
// unread; then the first required field not seen is "missing field `x`". An array's elements are
// the fields in order, optional ones included (null allowed). Its length is checked before any
// element is read: too many give "invalid length N, expected fewer elements in array"; too few
// give "invalid length m, expected struct R with n elements" unless the missing fields all have
// defaults. Any other value: "invalid type: {}, expected struct R".
template <class T>
class RecordReader {
 public:
  using FieldRead = std::function<void(T&, const Value&)>;

  explicit RecordReader(std::string name) : name_(std::move(name)) {}

  RecordReader& required(std::string key, FieldRead read) {
    return add(std::move(key), Presence::Required, std::move(read));
  }
  RecordReader& optional(std::string key, FieldRead read) {
    return add(std::move(key), Presence::Optional, std::move(read));
  }
  RecordReader& defaulted(std::string key, FieldRead read) {
    return add(std::move(key), Presence::Defaulted, std::move(read));
  }

  template <class M>
  RecordReader& required(std::string key, M T::*member) {
    return required(std::move(key), [member](T& t, const Value& v) { t.*member = read_as<M>(v); });
  }
  template <class M>
  RecordReader& optional(std::string key, std::optional<M> T::*member) {
    return optional(std::move(key), [member](T& t, const Value& v) { t.*member = read_as<M>(v); });
  }
  template <class M>
  RecordReader& defaulted(std::string key, M T::*member) {
    return defaulted(std::move(key), [member](T& t, const Value& v) { t.*member = read_as<M>(v); });
  }

  // Reads the record from an object or an array (starting at element `first`: a tagged union's
  // array form puts its tag before the fields).
  T read(const Value& v, size_t first = 0) const {
    T out{};
    read_into(out, v, first);
    return out;
  }
  void read_into(T& out, const Value& v, size_t first = 0) const;

  const std::string& name() const { return name_; }
  size_t field_count() const { return fields_.size(); }
  std::string expecting() const { return "struct " + name_; }
  // "struct View with 6 elements" / "struct Id with 1 element".
  std::string length_text() const;

 private:
  enum class Presence { Required, Optional, Defaulted };
  struct Field {
    std::string key;
    Presence presence;
    FieldRead read;
  };

  RecordReader& add(std::string key, Presence presence, FieldRead read) {
    fields_.push_back(Field{std::move(key), presence, std::move(read)});
    return *this;
  }
  void read_object(T& out, std::span<const Member> members) const;
  void read_array(T& out, std::span<const Value> elements, size_t first) const;

  std::string name_;
  std::vector<Field> fields_;
};

// "missing field `x`", "duplicate field `x`".
[[noreturn]] void throw_missing_field(std::string_view key);
[[noreturn]] void throw_duplicate_field(std::string_view key);

// ---- Tagged unions ----------------------------------------------------------------------------
//
// An internally tagged union (like `Op`, tagged by "kind"): in object form the tag member may
// stand anywhere among the keys, exactly once, as a string equal to one of `tags`; in array form
// the tag is the first element. Returns the tag's index in `tags`. The variant's own fields are then
// read with its RecordReader: `reader.read(v, 1)` (the tag member is an unknown key to it in object
// form; in array form its fields start after the tag).
// Refusals: "missing field `kind`", "duplicate field `kind`", "unknown variant `x`, expected one
// of `A`, `B`", "invalid type: {}, expected variant identifier", and for a value that is neither
// object nor array "invalid type: {}, expected internally tagged enum Op".
size_t read_union_tag(const Value& v, std::string_view tag_key, std::string_view union_name,
                      const std::vector<std::string_view>& tags);

// ---- Template definitions --------------------------------------------------------------------

template <class T>
std::string RecordReader<T>::length_text() const {
  return "struct " + name_ + " with " + std::to_string(fields_.size()) +
         (fields_.size() == 1 ? " element" : " elements");
}

template <class T>
void RecordReader<T>::read_into(T& out, const Value& v, size_t first) const {
  if (v.is_object()) return read_object(out, v.members());
  if (v.is_array()) return read_array(out, v.elements(), first);
  throw_invalid_type(v, expecting());
}

template <class T>
void RecordReader<T>::read_object(T& out, std::span<const Member> members) const {
  // Records are small: a linear search per member beats hashing here.
  std::vector<bool> seen(fields_.size(), false);
  for (const Member& m : members) {
    for (size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i].key != m.key) continue;
      if (seen[i]) throw_duplicate_field(m.key);
      seen[i] = true;
      if (!(fields_[i].presence == Presence::Optional && m.value.is_null())) fields_[i].read(out, m.value);
      break;
    }
  }
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (!seen[i] && fields_[i].presence == Presence::Required) throw_missing_field(fields_[i].key);
  }
}

template <class T>
void RecordReader<T>::read_array(T& out, std::span<const Value> elements, size_t first) const {
  // The length is judged before any element is read: ["folder"] as a View is a short array, not a
  // bad account id.
  const size_t given = elements.size() > first ? elements.size() - first : 0;
  if (given > fields_.size()) throw_invalid_length(given, "fewer elements in array");
  for (size_t i = given; i < fields_.size(); ++i) {
    if (fields_[i].presence != Presence::Defaulted) throw_invalid_length(i, length_text());
  }
  for (size_t i = 0; i < given; ++i) {
    const Value& e = elements[first + i];
    if (!(fields_[i].presence == Presence::Optional && e.is_null())) fields_[i].read(out, e);
  }
}

template <>
std::int64_t read_as<std::int64_t>(const Value& v);
template <>
std::uint64_t read_as<std::uint64_t>(const Value& v);
template <>
std::uint32_t read_as<std::uint32_t>(const Value& v);
template <>
std::uint16_t read_as<std::uint16_t>(const Value& v);
template <>
bool read_as<bool>(const Value& v);
template <>
std::string read_as<std::string>(const Value& v);
template <>
std::vector<std::int64_t> read_as<std::vector<std::int64_t>>(const Value& v);
template <>
std::vector<std::string> read_as<std::vector<std::string>>(const Value& v);
template <>
Value read_as<Value>(const Value& v);

}  // namespace json
}  // namespace qs
