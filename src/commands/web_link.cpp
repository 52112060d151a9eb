#include "commands/web_link.hpp"

#include <cstdint>
#include <optional>

namespace qs {

namespace {

bool starts_with_ascii_nocase(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// The next code point, or nullopt for a malformed sequence.
std::optional<std::uint32_t> next_code_point(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) return std::nullopt;
  std::uint32_t cp = extra == 0 ? b : b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

// Controls, space, DEL, C1 controls and the other Unicode white space characters.
bool refused_code_point(std::uint32_t cp) {
  if (cp <= 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
  if (cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A)) return true;
  return cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_web_link(std::string_view url) {
  if (!starts_with_ascii_nocase(url, "http://") && !starts_with_ascii_nocase(url, "https://")) return false;
  if (url.size() > kMaxWebLinkBytes) return false;
  for (std::size_t i = 0; i < url.size();) {
    auto cp = next_code_point(url, i);
    if (!cp || refused_code_point(*cp)) return false;
  }
  return true;
}

}  // namespace qs
