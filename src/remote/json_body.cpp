#include "remote/json_body.hpp"

#include <algorithm>
#include <cctype>

#include "remote/texts.hpp"
#include "util/text.hpp"

namespace qs::http {

namespace {

bool is_tchar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (std::isalnum(u)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_tchar); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One parameter: name=token or name="quoted".
bool is_parameter(std::string_view p) {
  size_t eq = p.find('=');
  if (eq == std::string_view::npos || !is_token(trim(p.substr(0, eq)))) return false;
  std::string_view v = trim(p.substr(eq + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return true;
  return is_token(v);
}

}  // namespace

bool is_json_content_type(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return false;
  }
  size_t semi = value.find(';');
  std::string_view essence = trim(value.substr(0, semi));
  size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return false;
  // Parameters are split naively at ";": a quoted value holding one is refused, never misread.
  while (semi != std::string_view::npos) {
    value.remove_prefix(semi + 1);
    semi = value.find(';');
    std::string_view p = trim(value.substr(0, semi));
    if (!p.empty() && !is_parameter(p)) return false;
  }
  std::string sub = to_lower_ascii(subtype);
  return iequals_ascii(type, "application") && (sub == "json" || (sub.size() > 5 && sub.ends_with("+json")));
}

Reply json_content_type_reply() { return plain_reply(415, std::string(remote_texts::kNotJsonContentType)); }

Reply wrong_shape_reply(const std::string& detail) {
  return plain_reply(422, std::string(remote_texts::kBodyWrongShape) + ": " + detail);
}

boost::asio::awaitable<std::variant<json::Value, Reply>> read_json_value(Request& req, std::size_t limit) {
  BodyRead body = co_await req.body.read(limit);
  if (!body.bytes) co_return std::move(body.rejection);
  auto parse_refusal = [](const std::string& detail) {
    return plain_reply(400, std::string(remote_texts::kBodyNotJson) + ": " + detail);
  };
  if (!is_valid_utf8(*body.bytes)) co_return parse_refusal("the body is not valid UTF-8");
  try {
    co_return json::parse_document(*body.bytes);
  } catch (const JsonError& e) {
    co_return parse_refusal(e.what());
  }
}

}  // namespace qs::http
