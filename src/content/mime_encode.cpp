#include "content/mime_encode.hpp"

#include <ctime>

#include "util/percent_encode.hpp"
#include "util/text.hpp"

namespace qs::mime_encode {

namespace {

// An encoded word holds at most 75 characters: "=?UTF-8?B?" + 60 base64 characters + "?=".
constexpr size_t kWordBytes = 45;
// A non-blank run longer than this cannot be folded into a valid line: such a value is encoded.
constexpr size_t kLongestRun = 900;
// Display names longer than this are encoded so that they can be folded.
constexpr size_t kLongestPlainName = 200;
// Pieces of an RFC 2231 file name, in encoded characters.
constexpr size_t kParamPiece = 60;

bool printable_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

bool has_long_run(std::string_view s) {
  size_t run = 0;
  for (char c : s) {
    run = c == ' ' ? 0 : run + 1;
    if (run > kLongestRun) return true;
  }
  return false;
}

bool is_atext(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::vector<std::string> encoded_words(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    std::string_view chunk = cut_on_char_boundary(text.substr(i), kWordBytes);
    if (chunk.empty()) chunk = text.substr(i, kWordBytes);
    words.push_back("=?UTF-8?B?" + base64_encode(chunk) + "?=");
    i += chunk.size();
  }
  return words;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// "Name: " + value folded before blanks: each piece is a run of blanks and the word after it, and a
// line break goes in front of a piece that would make the line too long (never in front of a piece
// of blanks alone, which would leave a blank line).
std::string folded(std::string_view name, std::string_view value) {
  std::string out(name);
  out += ": ";
  size_t line = out.size();
  bool has_word = false;
  size_t i = 0;
  while (i < value.size()) {
    size_t start = i;
    while (i < value.size() && value[i] == ' ') ++i;
    size_t word = i;
    while (i < value.size() && value[i] != ' ') ++i;
    std::string_view piece = value.substr(start, i - start);
    bool blanks_only = word == i;
    if (has_word && !blanks_only && start < word && line + piece.size() > kFoldWidth) {
      out += "\r\n";
      line = 0;
    }
    out += piece;
    line += piece.size();
    if (!blanks_only) has_word = true;
  }
  out += "\r\n";
  return out;
}

// RFC 2231's attribute characters stay as they are.
std::string percent_encoded(std::string_view bytes) { return percent_encode(bytes, "!#$&+-.^_`|~"); }

}  // namespace

std::string drop_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = next_code_point(text, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    out.append(text.substr(start, i - start));
  }
  return out;
}

std::string unstructured_header(std::string_view name, std::string_view value) {
  if (printable_ascii(value) && value.find("=?") == std::string_view::npos && !has_long_run(value))
    return folded(name, value);
  return std::string(name) + ": " + join(encoded_words(value), "\r\n ") + "\r\n";
}

std::string phrase(std::string_view name) {
  if (!printable_ascii(name) || name.find("=?") != std::string_view::npos || name.size() > kLongestPlainName)
    return join(encoded_words(name), "\r\n ");
  bool atoms = !name.empty() && name.front() != ' ' && name.back() != ' ' && name.find("  ") == std::string_view::npos;
  for (unsigned char c : name)
    if (c != ' ' && !is_atext(c)) atoms = false;
  if (atoms) return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string address_header(std::string_view name, const std::vector<Mailbox>& list) {
  std::string out(name);
  out += ": ";
  size_t line = out.size();
  for (size_t i = 0; i < list.size(); ++i) {
    std::string addr = drop_controls(list[i].addr);
    std::string item = list[i].name.empty() ? addr : phrase(list[i].name) + " <" + addr + ">";
    size_t first_line = item.find("\r\n");
    size_t first_len = first_line == std::string::npos ? item.size() : first_line;
    if (i > 0) {
      if (line + 2 + first_len > kFoldWidth) {
        out += ",\r\n ";
        line = 1;
      } else {
        out += ", ";
        line += 2;
      }
    }
    out += item;
    size_t last_break = item.rfind("\r\n");
    line = last_break == std::string::npos ? line + item.size() : item.size() - last_break - 2;
  }
  out += "\r\n";
  return out;
}

std::string words_header(std::string_view name, std::string_view value) { return folded(name, value); }

std::string rfc5322_date(std::int64_t unix_seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string file_name_param(std::string_view file_name) {
  if (printable_ascii(file_name) && file_name.size() <= kParamPiece) {
    std::string out = ";\r\n filename=\"";
    for (char c : file_name) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  // Pieces end on character boundaries, so each decodes to whole characters.
  std::vector<std::string> pieces(1);
  size_t i = 0;
  while (i < file_name.size()) {
    size_t start = i;
    next_code_point(file_name, i);
    std::string enc = percent_encoded(file_name.substr(start, i - start));
    if (!pieces.back().empty() && pieces.back().size() + enc.size() > kParamPiece) pieces.emplace_back();
    pieces.back() += enc;
  }
  if (pieces.size() == 1) return ";\r\n filename*=utf-8''" + pieces[0];
  std::string out;
  for (size_t n = 0; n < pieces.size(); ++n) {
    out += ";\r\n filename*" + std::to_string(n) + "*=";
    if (n == 0) out += "utf-8''";
    out += pieces[n];
  }
  return out;
}

std::string quoted_printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t line = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
      line = 0;
      continue;
    }
    bool line_end = i + 1 == text.size() || text[i + 1] == '\r' || text[i + 1] == '\n';
    char enc[4] = {static_cast<char>(c), 0, 0, 0};
    size_t len = 1;
    bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end);
    if (!literal) {
      enc[0] = '=';
      enc[1] = kHex[c >> 4];
      enc[2] = kHex[c & 15];
      len = 3;
    }
    // An encoded line holds at most 76 characters, the "=" of a soft break included.
    if (line + len > 75 && !(line_end && line + len <= 76)) {
      out += "=\r\n";
      line = 0;
    }
    out.append(enc, len);
    line += len;
  }
  return out;
}

std::string base64_lines(std::string_view bytes) {
  std::string b64 = base64_encode(bytes);
  std::string out;
  out.reserve(b64.size() + b64.size() / 76 * 2);
  for (size_t i = 0; i < b64.size(); i += 76) {
    if (i) out += "\r\n";
    out.append(b64, i, 76);
  }
  return out;
}

}  // namespace qs::mime_encode
