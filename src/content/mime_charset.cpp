// Character-set conversion of text parts, and the <meta> charset of HTML bodies.
#include <gmime/gmime.h>
#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <optional>

#include "content/mime_internal.hpp"
#include "util/text.hpp"

namespace qs::mime_detail {

namespace {

// 0x80..0x9F of Windows-1252; the five unassigned bytes keep their C1 value, as browsers do.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string normalized_charset(std::string_view charset) {
  std::string cs = to_lower_ascii(trim_unicode(charset));
  while (!cs.empty() && (cs.front() == '"' || cs.front() == '\'')) cs.erase(cs.begin());
  while (!cs.empty() && (cs.back() == '"' || cs.back() == '\'')) cs.pop_back();
  return cs;
}

bool names_unlabelled(const std::string& cs) {
  return cs.empty() || cs == "us-ascii" || cs == "ascii" || cs == "us_ascii" || cs == "ansi_x3.4-1968" ||
         cs == "unknown-8bit" || cs == "x-unknown" || cs == "unknown" || cs == "default";
}

bool names_utf8(const std::string& cs) { return cs == "utf-8" || cs == "utf8"; }

bool names_latin1(const std::string& cs) {
  return cs == "iso-8859-1" || cs == "iso8859-1" || cs == "iso_8859-1" || cs == "latin1" || cs == "latin-1" ||
         cs == "l1" || cs == "windows-1252" || cs == "cp1252" || cs == "x-cp1252" || cs == "cp819";
}

// Converts with iconv, U+FFFD for each byte that does not convert. Nothing when the charset is
// unknown to iconv.
std::optional<std::string> iconv_to_utf8(std::string_view bytes, const std::string& charset) {
  const char* name = g_mime_charset_iconv_name(charset.c_str());
  iconv_t cd = iconv_open("UTF-8", name ? name : charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2 + 16);
  char buf[4096];
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    if (r != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    append_utf8(out, 0xFFFD);
    if (errno == EINVAL) break;  // a sequence cut off at the end
    ++in;                        // EILSEQ: skip the byte that does not convert
    --in_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush shift states (stateful charsets such as ISO-2022-JP).
  char* o = buf;
  size_t o_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &o_left);
  out.append(buf, static_cast<size_t>(o - buf));
  iconv_close(cd);
  if (!is_valid_utf8(out)) return to_valid_utf8(out);
  return out;
}

}  // namespace

std::string cp1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0xA0) {
      append_utf8(out, kCp1252High[c - 0x80]);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::string to_utf8(std::string_view bytes, std::string_view charset) {
  const std::string cs = normalized_charset(charset);
  // ASCII reads as itself only in charsets that extend it; ISO-2022-JP and UTF-7 are all ASCII
  // bytes that mean other characters.
  if (names_unlabelled(cs) || names_utf8(cs) || names_latin1(cs)) {
    if (is_ascii(bytes)) return std::string(bytes);
  }
  if (names_utf8(cs)) return is_valid_utf8(bytes) ? std::string(bytes) : to_valid_utf8(bytes);
  if (names_latin1(cs)) return cp1252_to_utf8(bytes);
  if (!names_unlabelled(cs)) {
    if (auto converted = iconv_to_utf8(bytes, cs)) return std::move(*converted);
  }
  return is_valid_utf8(bytes) ? std::string(bytes) : cp1252_to_utf8(bytes);
}

std::string html_meta_charset(std::string_view html) {
  const std::string head = to_lower_ascii(html.substr(0, 4096));
  size_t pos = 0;
  while ((pos = head.find("<meta", pos)) != std::string::npos) {
    size_t end = head.find('>', pos);
    if (end == std::string::npos) end = head.size();
    size_t at = head.find("charset", pos);
    if (at != std::string::npos && at < end) {
      size_t i = at + 7;
      while (i < end && (head[i] == ' ' || head[i] == '\t' || head[i] == '\n' || head[i] == '\r')) ++i;
      if (i < end && head[i] == '=') {
        ++i;
        while (i < end && (head[i] == ' ' || head[i] == '"' || head[i] == '\'')) ++i;
        size_t start = i;
        while (i < end && (std::isalnum(static_cast<unsigned char>(head[i])) || head[i] == '-' || head[i] == '_' ||
                           head[i] == '.' || head[i] == ':')) {
          ++i;
        }
        if (i > start) return head.substr(start, i - start);
      }
    }
    pos = end;
  }
  return {};
}

}  // namespace qs::mime_detail
