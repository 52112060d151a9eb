#include "util/json_write.hpp"

#include "util/text.hpp"

namespace qs::json {

std::string write_compact(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_compact(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_pretty(const nlohmann::ordered_json& j) {
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_json_string(std::string& out, std::string_view text) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = to_valid_utf8(text);
    text = repaired;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  // Runs of bytes that need no escape are copied whole; list pages write megabytes of them.
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

namespace {

template <class J>
J to_basic(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return J();
    case Kind::Boolean: return J(v.as_bool());
    case Kind::Integer:
      if (v.is_negative_integer()) return J(*v.as_i64());
      return J(*v.as_u64());
    case Kind::Floating: return J(v.as_double());
    case Kind::String: return J(v.as_string());
    case Kind::Array: {
      J out = J::array();
      for (const Value& e : v.elements()) out.push_back(to_basic<J>(e));
      return out;
    }
    case Kind::Object: {
      J out = J::object();
      // Later members of the same key replace earlier ones, as a map keeps them.
      for (const Member& m : v.members()) out[m.key] = to_basic<J>(m.value);
      return out;
    }
  }
  return J();
}

template <class J>
Value from_basic(const J& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: return Value();
    case nlohmann::json::value_t::boolean: return Value::boolean(j.template get<bool>());
    case nlohmann::json::value_t::number_integer: return Value::integer(j.template get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return Value::unsigned_integer(j.template get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return Value::floating(j.template get<double>());
    case nlohmann::json::value_t::string: return Value::string(j.template get<std::string>());
    case nlohmann::json::value_t::array: {
      std::vector<Value> out;
      out.reserve(j.size());
      for (const auto& e : j) out.push_back(from_basic(e));
      return Value::array(std::move(out));
    }
    case nlohmann::json::value_t::object: {
      std::vector<Member> out;
      out.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) out.push_back(Member{it.key(), from_basic(it.value())});
      return Value::object(std::move(out));
    }
    case nlohmann::json::value_t::binary: break;
  }
  return Value();
}

}  // namespace

nlohmann::json to_nlohmann(const Value& v) { return to_basic<nlohmann::json>(v); }
nlohmann::ordered_json to_ordered_nlohmann(const Value& v) { return to_basic<nlohmann::ordered_json>(v); }
Value from_nlohmann(const nlohmann::json& j) { return from_basic(j); }
Value from_nlohmann(const nlohmann::ordered_json& j) { return from_basic(j); }

}  // namespace qs::json
