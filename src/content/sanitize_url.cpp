#include "content/sanitize_url.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace qs {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix). Values are
// saturated well above 2^32, which is enough to reject them.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16) {
      if (!is_hex(c)) return std::nullopt;
      d = hex_value(c);
    } else {
      if (!is_digit(c)) return std::nullopt;
      d = c - '0';
      if (d >= radix) return std::nullopt;
    }
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (v > (uint64_t{1} << 40)) v = uint64_t{1} << 40;
  }
  return v;
}

bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

bool valid_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return false;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> n = parse_ipv4_number(part);
    if (!n) return false;
    numbers.push_back(*n);
  }
  for (size_t k = 0; k + 1 < numbers.size(); ++k) {
    if (numbers[k] > 255) return false;
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  return numbers.back() < limit;
}

bool valid_ipv6(std::string_view in) {
  auto at = [&](size_t k) -> int { return k < in.size() ? static_cast<unsigned char>(in[k]) : -1; };
  int piece = 0;
  bool compressed = false;
  size_t p = 0;
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    ++piece;
    compressed = true;
  }
  while (at(p) != -1) {
    if (piece == 8) return false;
    if (at(p) == ':') {
      if (compressed) return false;
      ++p;
      ++piece;
      compressed = true;
      continue;
    }
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return false;
      p -= static_cast<size_t>(length);
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int value = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_digit(at(p))) return false;
        while (is_digit(at(p))) {
          const int digit = at(p) - '0';
          if (value == -1) {
            value = digit;
          } else if (value == 0) {
            return false;
          } else {
            value = value * 10 + digit;
          }
          if (value > 255) return false;
          ++p;
        }
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    ++piece;
  }
  return compressed || piece == 8;
}

bool is_forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

bool is_forbidden_domain_char(unsigned char c) {
  return is_forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Domain-to-ASCII, reduced to what decides success for a sanitiser: ASCII letters fold to lower
// case and the ideographic full stops become dots; other characters are taken as mappable.
std::string domain_to_ascii(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (size_t i = 0; i < domain.size(); ++i) {
    const std::string_view rest = domain.substr(i);
    if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") || rest.starts_with("\xEF\xBD\xA1")) {
      out += '.';
      i += 2;
      continue;
    }
    char c = domain[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    out += c;
  }
  return out;
}

bool valid_host(std::string_view host, bool special) {
  if (!host.empty() && host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return false;
    return valid_ipv6(host.substr(1, host.size() - 2));
  }
  if (!special) {
    for (char c : host) {
      if (is_forbidden_host_char(static_cast<unsigned char>(c))) return false;
    }
    return true;
  }
  const std::string ascii = domain_to_ascii(percent_decode(host));
  if (ascii.empty()) return false;
  for (char c : ascii) {
    if (is_forbidden_domain_char(static_cast<unsigned char>(c))) return false;
  }
  if (ends_in_a_number(ascii)) return valid_ipv4(ascii);
  return true;
}

// The authority after the scheme (and its slashes): credentials, host and port.
bool valid_authority(std::string_view rest, bool special) {
  const size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
  const std::string_view authority = rest.substr(0, end);
  const size_t at = authority.rfind('@');
  const std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (at != std::string_view::npos && host_port.empty()) return false;

  size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (size_t i = 0; i < host_port.size(); ++i) {
    const char c = host_port[i];
    if (c == '[') {
      in_brackets = true;
    } else if (c == ']') {
      in_brackets = false;
    } else if (c == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  const std::string_view host = host_port.substr(0, colon);
  if (host.empty() && (special || colon != std::string_view::npos)) return false;
  if (!host.empty() && !valid_host(host, special)) return false;
  if (colon != std::string_view::npos) {
    uint32_t port = 0;
    for (char c : host_port.substr(colon + 1)) {
      if (!is_digit(c)) return false;
      port = port * 10 + static_cast<uint32_t>(c - '0');
      if (port > 65535) return false;
    }
  }
  return true;
}

}  // namespace

std::string url_parser_input(std::string_view v) {
  size_t b = 0, e = v.size();
  while (b < e && static_cast<unsigned char>(v[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(v[e - 1]) <= 0x20) --e;
  std::string out;
  out.reserve(e - b);
  for (size_t i = b; i < e; ++i) {
    const char c = v[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

UrlParse parse_url_shape(std::string_view value) {
  const std::string s = url_parser_input(value);
  if (s.empty() || !is_alpha(s[0])) return {UrlShape::Relative, {}};
  size_t p = 1;
  while (p < s.size() && (is_alpha(s[p]) || is_digit(s[p]) || s[p] == '+' || s[p] == '-' || s[p] == '.')) ++p;
  if (p >= s.size() || s[p] != ':') return {UrlShape::Relative, {}};

  UrlParse r{UrlShape::Absolute, s.substr(0, p)};
  for (char& c : r.scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  const std::string_view rest = std::string_view(s).substr(p + 1);
  // A file URL is never allowed, whatever its host, so its finer rules do not matter here.
  if (r.scheme == "file") return r;
  bool ok = true;
  if (is_special_scheme(r.scheme)) {
    size_t i = 0;
    while (i < rest.size() && (rest[i] == '/' || rest[i] == '\\')) ++i;
    ok = valid_authority(rest.substr(i), true);
  } else if (rest.starts_with("//")) {
    ok = valid_authority(rest.substr(2), false);
  }
  if (!ok) r.shape = UrlShape::Invalid;
  return r;
}

bool names_remote_host(std::string_view value) {
  const UrlParse url = parse_url_shape(value);
  if (url.shape != UrlShape::Relative) return url.scheme == "http" || url.scheme == "https";
  const std::string input = url_parser_input(value);
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  return input.size() >= 2 && is_slash(input[0]) && is_slash(input[1]);
}

}  // namespace qs
