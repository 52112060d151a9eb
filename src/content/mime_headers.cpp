// Header-level readers of the MIME facade that need no GMime: message id lists, the written
// Content-Type, attachment names, and the loose address reading used when GMime refuses a list.
#include <algorithm>
#include <string>

#include "content/limits.hpp"
#include "content/mime.hpp"
#include "content/mime_internal.hpp"
#include "util/text.hpp"

namespace qs {

namespace mime_detail {

void push_mailbox(std::vector<Mailbox>& out, std::string_view name, std::string_view addr) {
  std::string_view n = trim_unicode(name), a = trim_unicode(addr);
  if (n.empty() && a.empty()) return;
  out.push_back(Mailbox{to_valid_utf8(n), to_valid_utf8(a)});
}

std::string content_type_text(std::string_view value) {
  std::string t;
  int comment = 0;
  for (char c : value) {
    if (c == ';' && comment == 0) break;
    if (c == '(') {
      ++comment;
    } else if (c == ')' && comment > 0) {
      --comment;
    } else if (comment == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '"') {
      t += c;
    }
  }
  t = to_lower_ascii(t);
  size_t slash = t.find('/');
  if (slash == 0) return {};
  if (slash != std::string::npos && slash + 1 == t.size()) t.pop_back();  // "text/" names the type alone
  return to_valid_utf8(t);
}

std::vector<Mailbox> loose_address_list(std::string_view value) {
  auto strip_quotes = [](std::string_view s) {
    s = trim_unicode(s);
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return trim_unicode(s);
  };
  std::vector<Mailbox> out;
  // Each entry is read as soon as its comma ends it: a value of commas costs no string per entry.
  auto read_entry = [&](std::string_view entry) {
    std::string_view e = trim_unicode(entry);
    size_t lt = e.rfind('<');
    size_t gt = e.rfind('>');
    if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) {
      push_mailbox(out, strip_quotes(e.substr(0, lt)), e.substr(lt + 1, gt - lt - 1));
    } else if (e.find('@') != std::string_view::npos && e.find(' ') == std::string_view::npos) {
      push_mailbox(out, "", strip_quotes(e));
    } else {
      push_mailbox(out, strip_quotes(e), "");
    }
  };
  bool quoted = false, angled = false;
  size_t start = 0;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '<') {
      angled = true;
    } else if (!quoted && c == '>') {
      angled = false;
    } else if (!quoted && !angled && c == ',') {
      read_entry(value.substr(start, i - start));
      start = i + 1;
    }
  }
  read_entry(value.substr(start));
  return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A field name (printable ASCII but the colon), optional white space, then the colon.
bool is_header_field(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 0x7F && line[i] != ':') ++i;
  if (i == 0) return false;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':';
}

}  // namespace

std::optional<std::string> with_body_after_headers(std::string_view raw) {
  size_t pos = 0;
  if (raw.starts_with("From ")) {  // an mbox separator, which GMime skips
    pos = raw.find('\n');
    if (pos == std::string_view::npos) return std::nullopt;
    ++pos;
  }
  bool seen_field = false;
  while (pos < raw.size()) {
    const size_t eol = raw.find('\n', pos);
    std::string_view line = raw.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return std::nullopt;  // the header section ends as it should
    if (line[0] != ' ' && line[0] != '\t') {
      if (!is_header_field(line)) {
        if (!seen_field) return std::nullopt;  // no header section at all: not a message
        std::string out;
        out.reserve(raw.size() + 2);
        out.append(raw.substr(0, pos));
        out += pos >= 2 && raw[pos - 2] == '\r' ? "\r\n" : "\n";
        out.append(raw.substr(pos));
        return out;
      }
      seen_field = true;
    }
    if (eol == std::string_view::npos) break;
    pos = eol + 1;
  }
  return std::nullopt;
}

std::optional<std::string> with_line_feeds(std::string_view raw) {
  auto lone = [&](size_t k) { return raw[k] == '\r' && (k + 1 == raw.size() || raw[k + 1] != '\n'); };
  size_t first = raw.find('\r');
  while (first != std::string_view::npos && !lone(first)) first = raw.find('\r', first + 1);
  if (first == std::string_view::npos) return std::nullopt;
  std::string out(raw);
  for (size_t k = first; k < raw.size(); ++k) {
    if (lone(k)) out[k] = '\n';
  }
  return out;
}

std::optional<std::string> with_header_nuls_replaced(std::string_view raw, std::vector<size_t> header_starts) {
  std::sort(header_starts.begin(), header_starts.end());
  std::string out;
  size_t copied = 0;
  // The starts come in order, so the next NUL is searched for once, not from every field.
  size_t nul = raw.find('\0');
  for (size_t start : header_starts) {
    if (start < copied || start >= raw.size()) continue;
    // The field runs to the end of its last continuation line.
    size_t end = raw.find('\n', start);
    while (end != std::string_view::npos && end + 1 < raw.size() && (raw[end + 1] == ' ' || raw[end + 1] == '\t')) {
      end = raw.find('\n', end + 1);
    }
    if (end == std::string_view::npos) end = raw.size();
    if (nul < start) nul = raw.find('\0', start);
    if (nul == std::string_view::npos) break;
    if (nul >= end) continue;
    out.append(raw.substr(copied, start - copied));
    for (char c : raw.substr(start, end - start)) {
      if (c == '\0') {
        out += "\xEF\xBF\xBD";
      } else {
        out += c;
      }
    }
    copied = end;
  }
  if (copied == 0) return std::nullopt;
  out.append(raw.substr(copied));
  return out;
}

namespace {

// The fields GMime reads as address lists when it builds a message.
bool is_address_field(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "From",        "Sender",        "Reply-To",        "To",        "Cc",        "Bcc",
      "Resent-From", "Resent-Sender", "Resent-Reply-To", "Resent-To", "Resent-Cc", "Resent-Bcc"};
  for (std::string_view n : kNames) {
    if (iequals_ascii(n, name)) return true;
  }
  return false;
}

// The field name of a header line, empty when the line is none.
std::string_view field_name(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 0x7F && line[i] != ':') ++i;
  const std::string_view name = line.substr(0, i);
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':' && !name.empty() ? name : std::string_view();
}

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

// Flattens the groups of one address field value, text[begin, end), in place (`edited` is the
// raw text's copy, made on the first change). Quoted strings, comments and angle addresses are
// skipped whole, so a colon inside them opens nothing.
void flatten_groups(std::string_view text, size_t begin, size_t end, std::optional<std::string>& edited) {
  int depth = 0;          // groups open and kept
  size_t flat = 0;        // groups open past the ceiling, flattened
  size_t phrase = begin;  // where the words before a colon begin
  auto edit = [&](size_t at, char c) {
    if (!edited) edited.emplace(text);
    (*edited)[at] = c;
  };
  for (size_t i = begin; i < end; ++i) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < end && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '(') {
      int nesting = 0;
      for (; i < end; ++i) {
        if (text[i] == '\\') {
          ++i;
        } else if (text[i] == '(') {
          ++nesting;
        } else if (text[i] == ')' && --nesting == 0) {
          break;
        }
      }
    } else if (c == '<') {
      while (i < end && text[i] != '>') ++i;
      phrase = i + 1;
    } else if (c == ',') {
      phrase = i + 1;
    } else if (c == ':') {
      if (depth < content_limits::kMaxAddressGroupDepth) {
        ++depth;
      } else {
        for (size_t k = phrase; k <= i; ++k) {
          if (text[k] != '\r' && text[k] != '\n') edit(k, ' ');
        }
        ++flat;
      }
      phrase = i + 1;
    } else if (c == ';') {
      if (flat > 0) {
        edit(i, ',');
        --flat;
      } else if (depth > 0) {
        --depth;
      }
      phrase = i + 1;
    }
  }
}

}  // namespace

std::optional<std::string> with_address_groups_flattened(std::string_view raw) {
  std::optional<std::string> edited;
  // Header sections: the message's; after a line starting "--" (a boundary) until the blank line;
  // and the one that follows a section whose Content-Type is message/rfc822 or message/global.
  bool in_header = true, message_follows = false;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t eol = raw.find('\n', pos);
    if (eol == std::string_view::npos) eol = raw.size();
    std::string_view line = raw.substr(pos, eol - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!in_header) {
      if (line.starts_with("--")) in_header = true, message_follows = false;
      pos = eol + 1;
      continue;
    }
    if (line.empty()) {
      in_header = message_follows;
      message_follows = false;
      pos = eol + 1;
      continue;
    }
    // The field runs through its continuation lines.
    size_t end = eol;
    while (end + 1 < raw.size() && (raw[end + 1] == ' ' || raw[end + 1] == '\t')) {
      end = raw.find('\n', end + 1);
      if (end == std::string_view::npos) end = raw.size();
    }
    const std::string_view name = field_name(line);
    if (is_address_field(name)) {
      flatten_groups(raw, pos + line.find(':') + 1, end, edited);
    } else if (iequals_ascii(name, "Content-Type")) {
      std::string_view value = trim_unicode(raw.substr(pos + line.find(':') + 1, end - pos - line.find(':') - 1));
      message_follows =
          starts_with_ascii_case(value, "message/rfc822") || starts_with_ascii_case(value, "message/global");
    }
    pos = end + 1;
  }
  return edited;
}

std::string date_with_spaced_zone(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 1);
  for (size_t i = 0; i < value.size(); ++i) {
    out += value[i];
    if (!is_digit(value[i]) || i + 1 == value.size()) continue;
    const char next = value[i + 1];
    if (next != '+' && next != '-' && !is_ascii_letter(next)) continue;
    size_t start = i;
    while (start > 0 && (is_digit(value[start - 1]) || value[start - 1] == ':')) --start;
    if (value.substr(start, i - start).find(':') != std::string_view::npos) out += ' ';
  }
  return out;
}

}  // namespace mime_detail

namespace {

bool is_space_or_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }

// Skips a comment that starts at v[i] == '(' (nested, with backslash escapes).
size_t skip_comment(std::string_view v, size_t i) {
  int depth = 0;
  for (; i < v.size(); ++i) {
    if (v[i] == '\\') {
      ++i;
    } else if (v[i] == '(') {
      ++depth;
    } else if (v[i] == ')' && --depth == 0) {
      return i + 1;
    }
  }
  return v.size();
}

size_t skip_quoted(std::string_view v, size_t i) {
  for (++i; i < v.size(); ++i) {
    if (v[i] == '\\') {
      ++i;
    } else if (v[i] == '"') {
      return i + 1;
    }
  }
  return v.size();
}

// Control and bidirectional-override characters that must not reach a file name.
bool is_unsafe_name_char(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::vector<std::string> parse_message_ids(std::string_view v) {
  std::vector<std::string> bracketed, bare;
  size_t i = 0;
  while (i < v.size()) {
    char c = v[i];
    if (c == '(') {
      i = skip_comment(v, i);
    } else if (c == '"') {
      i = skip_quoted(v, i);
    } else if (c == '<') {
      size_t end = v.find('>', i + 1);
      if (end == std::string_view::npos) end = v.size();
      std::string id;
      for (size_t k = i + 1; k < end; ++k) {
        if (v[k] != ' ' && v[k] != '\t' && v[k] != '\r' && v[k] != '\n') id += v[k];
      }
      if (!id.empty()) bracketed.push_back(to_valid_utf8(id));
      i = end + 1;
    } else if (is_space_or_separator(c)) {
      ++i;
    } else {
      size_t start = i;
      while (i < v.size() && !is_space_or_separator(v[i]) && v[i] != '<' && v[i] != '(' && v[i] != '"') ++i;
      bare.push_back(to_valid_utf8(v.substr(start, i - start)));
    }
  }
  return bracketed.empty() ? bare : bracketed;
}

std::string part_content_type(const MimePart& part) { return part.mime; }

std::string attachment_file_name(const MimePart& part, std::uint64_t index) {
  std::string cleaned;
  cleaned.reserve(part.file_name.size());
  for (size_t i = 0; i < part.file_name.size();) {
    char32_t c = next_code_point(part.file_name, i);
    if (!is_unsafe_name_char(c)) append_utf8(cleaned, c);
  }
  std::string_view name = trim_unicode(cleaned);
  if (!name.empty()) return std::string(name);
  const std::string n = std::to_string(index + 1);
  if (part.is_message) return "message-" + n + ".eml";
  const std::string mime = part_content_type(part);
  size_t slash = mime.rfind('/');
  return "attachment-" + n + "." + (slash == std::string::npos ? mime : mime.substr(slash + 1));
}

std::optional<std::string> ParsedMessage::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (iequals_ascii(it->name, name)) return it->value;
  }
  return std::nullopt;
}

}  // namespace qs
