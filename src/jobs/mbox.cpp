#include "jobs/mbox.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <vector>

#include "util/files.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

constexpr size_t kReadBuffer = 1 << 20;
constexpr std::string_view kFrom = "From ";

// Collects messages from the lines of an mbox file.
class MboxSplitter {
 public:
  explicit MboxSplitter(const std::function<void(std::string, std::uint64_t)>& on_message) : on_message_(on_message) {}

  void line(std::string_view raw_line, std::uint64_t bytes_read) {
    std::string_view l = raw_line;
    if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.size() >= 5 && l.starts_with(kFrom) && (first_line_ || previous_empty_)) {
      hand_on(bytes_read);
      collecting_ = true;
      first_line_ = false;
      previous_empty_ = false;
      return;
    }
    first_line_ = false;
    previous_empty_ = l.empty();
    if (!collecting_) return;
    const size_t quotes = l.find_first_not_of('>');
    if (quotes != std::string_view::npos && quotes > 0 && l.substr(quotes).starts_with(kFrom)) l.remove_prefix(1);
    message_.append(l);
    message_ += '\n';
  }

  void end(std::uint64_t bytes_read) { hand_on(bytes_read); }

 private:
  void hand_on(std::uint64_t bytes_read) {
    if (!collecting_) return;
    collecting_ = false;
    std::string m = std::move(message_);
    message_.clear();
    on_message_(std::move(m), bytes_read);
  }

  const std::function<void(std::string, std::uint64_t)>& on_message_;
  std::string message_;
  bool collecting_ = false;
  bool first_line_ = true;
  bool previous_empty_ = false;
};

// Hexadecimal of at most 32 bits, an optional "+" before the digits.
std::optional<std::uint32_t> parse_hex32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16 + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::tm utc(std::int64_t t) {
  std::tm tm{};
  const std::time_t tt = static_cast<std::time_t>(t);
  gmtime_r(&tt, &tm);
  return tm;
}

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

void read_mbox_file(const std::filesystem::path& path,
                    const std::function<void(std::string, std::uint64_t)>& on_message) {
  UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.fd < 0) throw InputError(errno_error(errno).text());
  MboxSplitter splitter(on_message);
  std::vector<char> buf(kReadBuffer);
  std::string partial;  // a line that runs past the end of the buffer
  std::uint64_t consumed = 0;
  for (;;) {
    const ssize_t n = ::read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw InputError(errno_error(errno).text());
    }
    if (n == 0) break;
    std::string_view chunk(buf.data(), static_cast<size_t>(n));
    while (!chunk.empty()) {
      const size_t lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        partial.append(chunk);
        break;
      }
      std::string_view line = chunk.substr(0, lf + 1);
      chunk.remove_prefix(lf + 1);
      if (!partial.empty()) {
        partial.append(line);
        consumed += partial.size();
        splitter.line(partial, consumed);
        partial.clear();
      } else {
        consumed += line.size();
        splitter.line(line, consumed);
      }
    }
  }
  if (!partial.empty()) {
    consumed += partial.size();
    splitter.line(partial, consumed);
  }
  splitter.end(consumed);
}

MboxFlags import_flags_from_headers(std::string& message) {
  while (message.size() >= 2 && message.ends_with("\n\n")) message.pop_back();
  const size_t blank = message.find("\n\n");
  const std::string_view headers =
      blank == std::string::npos ? std::string_view(message) : std::string_view(message).substr(0, blank);
  MboxFlags flags;
  if (auto moz = find_header_value(headers, "X-Mozilla-Status")) {
    if (auto bits = parse_hex32(*moz)) {
      flags.seen = (*bits & 0x0001) != 0;
      flags.flagged = (*bits & 0x0004) != 0;
      flags.deleted = (*bits & 0x0008) != 0;
      return flags;
    }
  }
  if (auto status = find_header_value(headers, "Status")) flags.seen = status->find('R') != std::string_view::npos;
  return flags;
}

std::optional<std::string_view> find_header_value(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    const size_t lf = block.find('\n');
    std::string_view line = block.substr(0, lf);
    block.remove_prefix(lf == std::string_view::npos ? block.size() : lf + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (iequals_ascii(line.substr(0, colon), name)) return trim_ascii(line.substr(colon + 1));
  }
  return std::nullopt;
}

std::string mbox_date(std::int64_t t) {
  const std::tm tm = utc(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
  return buf;
}

std::string eml_name_date(std::int64_t t) {
  const std::tm tm = utc(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  return buf;
}

void append_mbox_record(std::string& out, std::string_view from_addr, std::int64_t date, bool seen, bool flagged,
                        std::string_view raw) {
  const size_t start = out.size();
  std::string sender;
  for (size_t i = 0; i < from_addr.size();) {
    const size_t before = i;
    const char32_t c = next_code_point(from_addr, i);
    if (is_white_space(c) || c < 0x20 || (c >= 0x7f && c < 0xa0)) continue;
    sender.append(from_addr.substr(before, i - before));
  }
  if (sender.empty()) sender = "MAILER-DAEMON";
  const int status = (seen ? 0x0001 : 0) | (flagged ? 0x0004 : 0);
  char status_lines[64];
  std::snprintf(status_lines, sizeof status_lines, "X-Mozilla-Status: %04x\nStatus: %s\n", status, seen ? "RO" : "O");
  out += "From ";
  out += sender;
  out += ' ';
  out += mbox_date(date);
  out += '\n';
  out += status_lines;
  for (;;) {
    const size_t lf = raw.find('\n');
    std::string_view line = raw.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t quotes = line.find_first_not_of('>');
    if (quotes != std::string_view::npos && line.substr(quotes).starts_with(kFrom)) out += '>';
    out.append(line);
    out += '\n';
    if (lf == std::string_view::npos) break;
    raw.remove_prefix(lf + 1);
  }
  while (out.size() >= start + 2 && out.ends_with("\n\n")) out.pop_back();
  out += "\n\n";
}

}  // namespace qs
