#include "net/smtp/reply.hpp"

#include "net/smtp/error.hpp"
#include "net/texts.hpp"
#include "util/text.hpp"

namespace qs::smtp {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::vector<std::string> split_words(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::string Reply::text() const {
  std::string out;
  for (const auto& line : lines) {
    std::string clean;
    for (unsigned char c : line)
      if (c >= 0x20 && c != 0x7F) clean += static_cast<char>(c);
    if (clean.empty()) continue;
    if (!out.empty()) out += ' ';
    out += clean;
  }
  // The text reaches the page inside a JSON string.
  return to_valid_utf8(out);
}

bool parse_reply_line(std::string_view line, int& code, std::string& text, bool& last) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2])) return false;
  if (line[0] < '2' || line[0] > '5') return false;
  code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (line.size() == 3) {
    last = true;
    text.clear();
    return true;
  }
  if (line[3] != ' ' && line[3] != '-') return false;
  last = line[3] == ' ';
  text = std::string(line.substr(4));
  return true;
}

Reply read_reply(net::TlsStream& stream) {
  Reply reply;
  for (;;) {
    std::string line = stream.read_line(kMaxReplyLine);
    line.pop_back();  // the LF
    int code = 0;
    std::string text;
    bool last = false;
    if (!parse_reply_line(line, code, text, last))
      throw SmtpError(SmtpError::Kind::Response, net_texts::kUnreadableReply);
    if (!reply.lines.empty() && code != reply.code)
      throw SmtpError(SmtpError::Kind::Response, net_texts::kUnreadableReply);
    reply.code = code;
    reply.lines.push_back(std::move(text));
    if (last) return reply;
    if (reply.lines.size() >= kMaxReplyLines) throw SmtpError(SmtpError::Kind::Response, net_texts::kUnreadableReply);
  }
}

std::map<std::string, std::string> parse_extensions(const Reply& ehlo) {
  std::map<std::string, std::string> out;
  for (size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::string_view line = ehlo.lines[i];
    size_t end = line.find_first_of(" =");
    std::string keyword = upper(line.substr(0, end));
    std::string params = end == std::string_view::npos ? "" : std::string(line.substr(end + 1));
    if (keyword.empty()) continue;
    auto [it, fresh] = out.emplace(keyword, params);
    // "AUTH=PLAIN LOGIN" beside "AUTH LOGIN PLAIN": keep both lists.
    if (!fresh && !params.empty()) it->second += " " + params;
  }
  return out;
}

std::vector<std::string> auth_mechanisms(const std::map<std::string, std::string>& extensions) {
  auto it = extensions.find("AUTH");
  if (it == extensions.end()) return {};
  std::vector<std::string> out;
  for (const auto& word : split_words(it->second)) out.push_back(upper(word));
  return out;
}

}  // namespace qs::smtp
