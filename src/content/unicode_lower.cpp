#include "content/unicode_lower.hpp"

#include <glib.h>

#include "util/text.hpp"

namespace qs {

namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kCapitalIWithDot = 0x0130;
constexpr char32_t kCombiningDotAbove = 0x0307;

bool is_cased(char32_t c) {
  const auto u = static_cast<gunichar>(c);
  return g_unichar_isupper(u) || g_unichar_islower(u) || g_unichar_istitle(u);
}

// Characters that a word's casing looks through: marks, format characters, modifiers and the few
// punctuation marks that sit inside words.
bool is_case_ignorable(char32_t c) {
  switch (c) {
    case '\'':
    case '.':
    case ':':
    case '^':
    case '`':
    case 0x00B7:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027: return true;
    default: break;
  }
  switch (g_unichar_type(static_cast<gunichar>(c))) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL: return true;
    default: return false;
  }
}

// A sigma at `at` ends a word when a cased letter stands before it and none follows it (looking
// through case-ignorable characters on both sides).
bool ends_word(const std::u32string& chars, size_t at) {
  bool cased_before = false;
  for (size_t k = at; k-- > 0;) {
    if (is_case_ignorable(chars[k])) continue;
    cased_before = is_cased(chars[k]);
    break;
  }
  if (!cased_before) return false;
  for (size_t k = at + 1; k < chars.size(); ++k) {
    if (is_case_ignorable(chars[k])) continue;
    return !is_cased(chars[k]);
  }
  return true;
}

}  // namespace

std::string lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  bool ascii = true;
  for (unsigned char c : text) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (char c : text) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  }
  std::u32string chars;
  chars.reserve(text.size());
  while (i < text.size()) chars.push_back(next_code_point(text, i));
  for (size_t k = 0; k < chars.size(); ++k) {
    const char32_t c = chars[k];
    if (c == kCapitalIWithDot) {
      out += 'i';
      append_utf8(out, kCombiningDotAbove);
    } else if (c == kCapitalSigma && ends_word(chars, k)) {
      append_utf8(out, kFinalSigma);
    } else {
      append_utf8(out, static_cast<char32_t>(g_unichar_tolower(static_cast<gunichar>(c))));
    }
  }
  return out;
}

}  // namespace qs
