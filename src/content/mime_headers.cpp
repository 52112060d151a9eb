// Header-level readers of the MIME facade that need no GMime: message id lists, the written
// Content-Type, attachment names, and the loose address reading used when GMime refuses a list.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_set>

#include "content/limits.hpp"
#include "content/mime.hpp"
#include "content/mime_internal.hpp"
#include "util/log.hpp"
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
      // The ceiling GMime's reading of a message is held to (with_structure_bounded), here for a
      // field GMime refused: the rest is left out.
      if (out.size() >= content_limits::kMaxAddresses) {
        log_line("a message holds more than the reader keeps; left out: the addresses past the first " +
                 std::to_string(content_limits::kMaxAddresses) + " of an address field GMime refused");
        return out;
      }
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

// The field name of a header line, empty when the line is none.
std::string_view header_field_name(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && line[i] > ' ' && line[i] < 0x7F && line[i] != ':') ++i;
  const std::string_view name = line.substr(0, i);
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i < line.size() && line[i] == ':' && !name.empty() ? name : std::string_view();
}

namespace {

bool starts_with_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && iequals_ascii(text.substr(0, prefix.size()), prefix);
}

// One pass over the raw text that knows just enough MIME to tell header sections and text parts
// (where a carriage return alone ends a line, and CR CR LF is one line end) from the bytes of
// other parts (kept as they came, but for the line end before a boundary).
class LineEndRepair {
 public:
  explicit LineEndRepair(std::string_view raw) : raw_(raw) { out_.reserve(raw.size()); }

  std::string run() {
    size_t pos = 0;
    while (pos < raw_.size()) pos = state_ == State::Raw ? raw_bytes(pos) : line(pos);
    return std::move(out_);
  }

 private:
  enum class State : std::uint8_t { Header, Text, Raw };
  enum class Boundary : std::uint8_t { None, Open, Close };

  // A line of a header section or a text part, with its line end made CR LF or LF.
  size_t line(size_t pos) {
    const size_t e = raw_.find_first_of("\r\n", pos);
    const std::string_view text = raw_.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
    size_t next = raw_.size();
    std::string_view ending;
    if (e != std::string_view::npos) {
      if (raw_[e] == '\n') {
        ending = "\n", next = e + 1;
      } else if (raw_.substr(e, 2) == "\r\n") {
        ending = "\r\n", next = e + 2;
      } else if (raw_.substr(e, 3) == "\r\r\n") {
        ending = "\r\n", next = e + 3;
      } else {
        ending = "\n", next = e + 1;
      }
    }
    out_ += text;
    out_ += ending;
    if (state_ == State::Text) {
      if (text.starts_with("--") && boundary_kind(text.substr(2)) == Boundary::Open) start_section();
    } else {
      header_line(text);
    }
    return next;
  }

  // The bytes of a part that is neither text nor a container, up to the line that is a boundary.
  size_t raw_bytes(size_t pos) {
    for (size_t k = raw_.find_first_of("\r\n", pos); k != std::string_view::npos;
         k = raw_.find_first_of("\r\n", k + 1)) {
      if (raw_[k] == '\r' && k + 1 < raw_.size() && raw_[k + 1] == '\n') continue;  // its LF ends the line
      const size_t q = k + 1;
      if (raw_.substr(q, 2) != "--" || boundary_kind(line_at(q + 2)) == Boundary::None) continue;
      // The line end before a boundary belongs to the boundary. It is repaired only when the
      // boundary line ends the same way: the data of a CR LF mail may well end in a CR.
      const size_t after = q + 2 + line_at(q + 2).size();
      const bool lone_cr_mail = after == raw_.size() || (raw_[after] == '\r' && raw_.substr(after, 2) != "\r\n" &&
                                                         raw_.substr(after, 3) != "\r\r\n");
      if (raw_[k] == '\r') {
        if (!lone_cr_mail) continue;
        out_.append(raw_.substr(pos, k - pos)) += '\n';
      } else if (k >= 2 && raw_.substr(k - 2, 3) == "\r\r\n" && raw_.substr(after, 3) == "\r\r\n") {
        out_.append(raw_.substr(pos, k - 1 - pos)) += '\n';
      } else {
        out_.append(raw_.substr(pos, q - pos));
      }
      state_ = State::Text;
      return q;
    }
    out_.append(raw_.substr(pos));
    return raw_.size();
  }

  std::string_view line_at(size_t pos) const {
    const size_t e = raw_.find_first_of("\r\n", pos);
    return raw_.substr(pos, e == std::string_view::npos ? std::string_view::npos : e - pos);
  }

  Boundary boundary_kind(std::string_view rest) const {
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.remove_suffix(1);
    if (boundaries_.contains(std::string(rest))) return Boundary::Open;
    if (rest.ends_with("--") && boundaries_.contains(std::string(rest.substr(0, rest.size() - 2)))) {
      return Boundary::Close;
    }
    return Boundary::None;
  }

  void start_section() {
    state_ = State::Header;
    type_.clear(), field_.clear(), boundary_.clear();
    attachment_ = false;
  }

  void header_line(std::string_view text) {
    if (!text.empty() && (text[0] == ' ' || text[0] == '\t')) {
      if (!field_.empty()) field_ += text;
      return;
    }
    end_field();
    if (text.empty()) {
      end_section();
      return;
    }
    const std::string_view name = header_field_name(text);
    if (iequals_ascii(name, "Content-Type") || iequals_ascii(name, "Content-Disposition")) field_ = text;
  }

  void end_field() {
    if (field_.empty()) return;
    const size_t colon = field_.find(':');
    const std::string_view name = trim_unicode(std::string_view(field_).substr(0, colon));
    const std::string_view value = std::string_view(field_).substr(colon + 1);
    if (iequals_ascii(name, "Content-Type")) {
      type_ = content_type_text(value);
      boundary_ = parameter(value, "boundary");
    } else {
      attachment_ = starts_with_ascii_case(trim_unicode(value), "attachment");
    }
    field_.clear();
  }

  void end_section() {
    if (type_.starts_with("multipart/") && !boundary_.empty()) {
      boundaries_.insert(boundary_);
      state_ = State::Text;
    } else if (type_ == "message/rfc822" || type_ == "message/global") {
      start_section();
    } else if ((type_.empty() || type_.starts_with("text/")) && !attachment_) {
      state_ = State::Text;
    } else {
      state_ = State::Raw;
    }
  }

  // A parameter of a header value, read loosely (quoted or a token).
  static std::string parameter(std::string_view value, std::string_view name) {
    const std::string lower = to_lower_ascii(value);
    for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
      size_t i = at + name.size();
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      if (i == value.size() || value[i] != '=') continue;
      ++i;
      while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
      if (i < value.size() && value[i] == '"') {
        const size_t close = value.find('"', i + 1);
        return std::string(
            value.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1));
      }
      size_t j = i;
      while (j < value.size() && value[j] != ';' && value[j] != ' ' && value[j] != '\t' && value[j] != '\r' &&
             value[j] != '\n') {
        ++j;
      }
      return std::string(value.substr(i, j - i));
    }
    return {};
  }

  std::string_view raw_;
  std::string out_;
  State state_ = State::Header;
  std::string type_, field_, boundary_;
  bool attachment_ = false;
  std::unordered_set<std::string> boundaries_;
};

}  // namespace

std::optional<std::string> with_line_ends_repaired(std::string_view raw) {
  // Nothing to do without a carriage return that no line feed follows (CR CR LF has one).
  size_t cr = raw.find('\r');
  while (cr != std::string_view::npos && cr + 1 < raw.size() && raw[cr + 1] == '\n') cr = raw.find('\r', cr + 1);
  if (cr == std::string_view::npos) return std::nullopt;
  return LineEndRepair(raw).run();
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

// Past the ceiling the ids between the first and the latest go, a batch at a time, so that a
// field of many ids costs no more than one pass.
void keep_id(std::vector<std::string>& ids, std::string id) {
  constexpr size_t kKept = content_limits::kMaxMessageIds;
  ids.push_back(std::move(id));
  if (ids.size() == 2 * kKept) ids.erase(ids.begin() + 1, ids.end() - static_cast<long>(kKept - 1));
}

std::vector<std::string> first_and_latest(std::vector<std::string> ids) {
  constexpr size_t kKept = content_limits::kMaxMessageIds;
  if (ids.size() > kKept) ids.erase(ids.begin() + 1, ids.end() - static_cast<long>(kKept - 1));
  return ids;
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
      if (!id.empty()) keep_id(bracketed, to_valid_utf8(id));
      i = end + 1;
    } else if (is_space_or_separator(c)) {
      ++i;
    } else {
      size_t start = i;
      while (i < v.size() && !is_space_or_separator(v[i]) && v[i] != '<' && v[i] != '(' && v[i] != '"') ++i;
      keep_id(bare, to_valid_utf8(v.substr(start, i - start)));
    }
  }
  return first_and_latest(bracketed.empty() ? std::move(bare) : std::move(bracketed));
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
