#include "remote/router.hpp"

namespace qs::http {

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.empty() || path.front() != '/') return out;
  path.remove_prefix(1);
  while (true) {
    size_t slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

Router& Router::route(std::string method, std::string pattern, Handler handler) {
  Route r{std::move(method), {}, std::move(handler)};
  for (std::string_view seg : split_path(pattern)) r.segments.emplace_back(seg);
  routes_.push_back(std::move(r));
  return *this;
}

bool Router::match_path(const Route& r, std::string_view path, std::vector<std::string>& params) {
  auto segs = split_path(path);
  if (segs.size() != r.segments.size()) return false;
  std::vector<std::string> found;
  for (size_t i = 0; i < segs.size(); ++i) {
    const std::string& want = r.segments[i];
    if (want.size() >= 2 && want.front() == '{' && want.back() == '}') {
      if (segs[i].empty()) return false;
      found.push_back(percent_decode(segs[i]));
    } else if (segs[i] != want) {
      return false;
    }
  }
  params = std::move(found);
  return true;
}

Router::Match Router::match(std::string_view method, std::string_view path) const {
  Match m;
  std::vector<std::string> allowed;
  for (const Route& r : routes_) {
    std::vector<std::string> params;
    if (!match_path(r, path, params)) continue;
    if (r.method == method || (method == "HEAD" && r.method == "GET")) {
      m.handler = &r.handler;
      m.params = std::move(params);
      return m;
    }
    allowed.push_back(r.method);
    if (r.method == "GET") allowed.push_back("HEAD");
  }
  if (allowed.empty()) {
    m.refusal = empty_reply(404);
    return m;
  }
  std::string allow;
  for (const std::string& a : allowed) allow += (allow.empty() ? "" : ",") + a;
  m.refusal = empty_reply(405);
  m.refusal.headers.emplace_back("allow", allow);
  return m;
}

}  // namespace qs::http
