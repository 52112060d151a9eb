#include "content/file_safety.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <utility>

#include "util/text.hpp"

namespace qs {

namespace {

constexpr size_t kMaxNameChars = 150;
constexpr size_t kMaxNameBytes = 255;     // NAME_MAX
constexpr size_t kMaxKeptExtension = 64;  // longer "extensions" are cut like the rest of the name

bool is_replaced_in_name(char32_t c) {
  switch (c) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|': return true;
    default: break;
  }
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool is_reserved_device_name(std::string_view stem) {
  const std::string upper = [&] {
    std::string s(stem);
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
  }();
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

std::string_view trim_dots_and_spaces_at_end(std::string_view s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// Linux takes at most 255 bytes per name; cut the stem so the extension survives.
std::string cap_name_bytes(std::string name) {
  if (name.size() <= kMaxNameBytes) return name;
  const size_t dot = name.rfind('.');
  std::string_view view(name);
  if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension) {
    const std::string_view extension = view.substr(dot);
    std::string capped(cut_on_char_boundary(view.substr(0, dot), kMaxNameBytes - extension.size()));
    capped += extension;
    return capped;
  }
  std::string_view capped = trim_dots_and_spaces_at_end(cut_on_char_boundary(view, kMaxNameBytes));
  return capped.empty() ? std::string("attachment") : std::string(capped);
}

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array<MimeEntry, 27> kMimeTypes = {{
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"bmp", "image/bmp"},
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/plain"},
    {"csv", "text/csv"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"eml", "message/rfc822"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"ics", "text/calendar"},
}};

constexpr bool all_named() {
  for (const MimeEntry& entry : kMimeTypes) {
    if (entry.extension.empty() || entry.type.empty()) return false;
  }
  for (std::string_view extension : kDangerousExtensions) {
    if (extension.empty()) return false;
  }
  return true;
}
static_assert(all_named(), "a table has a blank row: its size does not match its entries");

constexpr std::string_view kDefaultMimeType = "application/octet-stream";

}  // namespace

std::string sanitize_file_name(std::string_view name) {
  std::string valid;
  if (!is_valid_utf8(name)) {
    valid = to_valid_utf8(name);
    name = valid;
  }
  std::string replaced;
  replaced.reserve(std::min(name.size(), kMaxNameChars * 4));
  size_t i = 0;
  for (size_t count = 0; i < name.size() && count < kMaxNameChars; ++count) {
    const size_t start = i;
    const char32_t c = next_code_point(name, i);
    if (is_replaced_in_name(c)) {
      replaced += '_';
    } else {
      replaced.append(name.substr(start, i - start));
    }
  }
  const std::string_view text = trim_dots_and_spaces_at_end(trim_end_white_space(trim_start_white_space(replaced)));
  if (text.empty()) return "attachment";

  const std::string_view stem = trim_end_white_space(trim_start_white_space(text.substr(0, text.find('.'))));
  std::string result = is_reserved_device_name(stem) ? "_" + std::string(text) : std::string(text);
  return cap_name_bytes(std::move(result));
}

std::string_view guess_mime_type(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  // Only ASCII keys: the one non-ASCII letter that lower-cases into ASCII (KELVIN SIGN to "k")
  // matches no key, so ASCII lower-casing finds the same entries as full lower-casing.
  const std::string extension = to_lower_ascii(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  for (const MimeEntry& entry : kMimeTypes) {
    if (entry.extension == extension) return entry.type;
  }
  return kDefaultMimeType;
}

void write_zone_identifier(const std::filesystem::path& path) {
  const char* p = path.c_str();
  (void)::setxattr(p, kDownloadMarkAttribute, kDownloadMarkValue.data(), kDownloadMarkValue.size(), 0);
  struct stat st {};
  if (::stat(p, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
    (void)::chmod(p, st.st_mode & 07666);
  }
}

bool has_dangerous_extension(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = to_lower_ascii(file_name.substr(dot + 1));
  return std::find(kDangerousExtensions.begin(), kDangerousExtensions.end(), extension) != kDangerousExtensions.end();
}

}  // namespace qs
