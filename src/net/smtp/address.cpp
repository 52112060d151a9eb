#include "net/smtp/address.hpp"

#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <unistd.h>

#include <strings.h>

#include <cstring>

#include "util/text.hpp"

namespace qs::smtp {

namespace {

bool is_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_atext(unsigned char c) { return is_alnum(c) || std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr || c >= 0x80; }

bool valid_dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '.') {
      if (s[i + 1] == '.') return false;
    } else if (c == 0 || !is_atext(c)) {
      return false;
    }
  }
  return true;
}

bool valid_quoted_local(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      if (i + 2 >= s.size()) return false;  // escaping the closing quote
      ++i;
    } else if (c == '"') {
      return false;
    }
  }
  return true;
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  for (unsigned char c : label)
    if (!is_alnum(c) && c != '-' && c < 0x80) return false;
  return true;
}

bool valid_domain(std::string_view d) {
  if (d.size() >= 2 && d.front() == '[' && d.back() == ']') {
    std::string inner(d.substr(1, d.size() - 2));
    in_addr a4;
    in6_addr a6;
    if (inet_pton(AF_INET, inner.c_str(), &a4) == 1) return true;
    if (inner.size() > 5 && strncasecmp(inner.c_str(), "IPv6:", 5) == 0)
      return inet_pton(AF_INET6, inner.c_str() + 5, &a6) == 1;
    return false;
  }
  if (d.empty() || d.size() > 255) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = d.find('.', start);
    if (!valid_label(d.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

bool is_valid_address(std::string_view address) {
  if (!is_valid_utf8(address)) return false;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F) {
      // Blanks only inside a quoted local part; never a control character.
      if (c != ' ') return false;
    }
  size_t at = address.rfind('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view local = address.substr(0, at);
  std::string_view domain = address.substr(at + 1);
  if (!valid_domain(domain)) return false;
  if (local.front() == '"') return valid_quoted_local(local);
  return valid_dot_atom(local);
}

bool is_local_host(std::string_view host) {
  std::string_view h = trim_unicode(host);
  while (!h.empty() && h.front() == '[') h.remove_prefix(1);
  while (!h.empty() && h.back() == ']') h.remove_suffix(1);
  std::string name = to_lower_ascii(h);
  if (name == "localhost") return true;
  in_addr a4;
  if (inet_pton(AF_INET, name.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6;
  if (inet_pton(AF_INET6, name.c_str(), &a6) == 1) return IN6_IS_ADDR_LOOPBACK(&a6);
  return false;
}

std::string hello_name_for(std::string_view host_name) {
  bool ok = !host_name.empty() && host_name.size() <= 253 && host_name.front() != '.' && host_name.front() != '-';
  for (unsigned char c : host_name)
    if (!is_alnum(c) && c != '-' && c != '.') ok = false;
  return ok ? std::string(host_name) : std::string("[127.0.0.1]");
}

std::string hello_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return hello_name_for("");
  return hello_name_for(buf);
}

}  // namespace qs::smtp
