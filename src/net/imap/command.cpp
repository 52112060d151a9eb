#include "net/imap/command.hpp"

#include "net/imap/error.hpp"
#include "net/texts.hpp"

namespace qs::imap {

namespace {

[[noreturn]] void invalid_character(char c) {
  std::string shown = c == '\r' ? "'\\r'" : "'\\n'";
  throw ImapError(ImapError::Kind::Input, std::string(net_texts::kInvalidCharacter) + shown);
}

}  // namespace

void check_line(std::string_view text) {
  for (char c : text)
    if (c == '\r' || c == '\n') invalid_character(c);
}

std::string quote(std::string_view value) {
  check_line(value);
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string list_pattern(std::string_view pattern) {
  bool bare = !pattern.empty();
  for (unsigned char c : pattern) {
    bool ok = c > 0x20 && c < 0x7f && c != '(' && c != ')' && c != '{' && c != '"' && c != '\\';
    if (!ok) bare = false;
  }
  return bare ? std::string(pattern) : quote(pattern);
}

std::string flag_list(const std::vector<std::string>& flags) {
  std::string out = "(";
  for (size_t i = 0; i < flags.size(); ++i) {
    if (i) out += ' ';
    out += flags[i];
  }
  out += ')';
  return out;
}

}  // namespace qs::imap
