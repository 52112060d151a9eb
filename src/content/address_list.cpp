#include "content/address_list.hpp"

#include <string>

#include "util/text.hpp"

namespace qs {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string_view trim(std::string_view s) { return trim_end_white_space(trim_start_white_space(s)); }

// Cuts the text into entries and hands each to `on_entry` as it ends, so a text of separators
// costs no string per entry; quoting matters only here.
template <class OnEntry>
void cut_entries(std::string_view text, OnEntry&& on_entry) {
  std::string current;
  bool in_quotes = false;
  bool in_angle = false;
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    char32_t c = next_code_point(text, i);
    if (c == '"') {
      in_quotes = !in_quotes;
      current += '"';
    } else if (c == '<' && !in_quotes) {
      in_angle = true;
      current += '<';
    } else if (c == '>' && !in_quotes) {
      in_angle = false;
      in_quotes = false;
      current += '>';
    } else if (c == ',' || c == ';') {
      if (in_quotes || in_angle) {
        current += static_cast<char>(c);
      } else {
        on_entry(current);
        current.clear();
      }
    } else if (c == '\n') {
      if (!in_quotes && !in_angle) {
        on_entry(current);
        current.clear();
      }
    } else if (is_control(c)) {
      // dropped wherever it stands
    } else if (c == 0xFFFD && text.substr(start, i - start) != "\xEF\xBF\xBD") {
      append_utf8(current, c);  // a byte that is not UTF-8 reads as U+FFFD
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  on_entry(current);
}

bool read_entry(std::string_view entry, Mailbox& out) {
  entry = trim(entry);
  if (entry.empty()) return false;
  size_t lt = entry.rfind('<');
  size_t gt = entry.rfind('>');
  if (lt != std::string_view::npos && gt != std::string_view::npos && lt < gt) {
    std::string_view addr = trim(entry.substr(lt + 1, gt - lt - 1));
    if (addr.find('@') != std::string_view::npos) {
      std::string_view name = trim(entry.substr(0, lt));
      while (!name.empty() && name.front() == '"') name.remove_prefix(1);
      while (!name.empty() && name.back() == '"') name.remove_suffix(1);
      out = Mailbox{std::string(trim(name)), std::string(addr)};
      return true;
    }
  }
  auto strip = [](char c) { return c == '"' || c == '<' || c == '>'; };
  std::string_view bare = entry;
  while (!bare.empty() && strip(bare.front())) bare.remove_prefix(1);
  while (!bare.empty() && strip(bare.back())) bare.remove_suffix(1);
  bare = trim(bare);
  if (bare.find('@') == std::string_view::npos || bare.find(' ') != std::string_view::npos) return false;
  out = Mailbox{"", std::string(bare)};
  return true;
}

}  // namespace

std::vector<Mailbox> parse_address_list(std::string_view text) {
  std::vector<Mailbox> out;
  cut_entries(text, [&out](std::string_view entry) {
    Mailbox m;
    if (read_entry(entry, m)) out.push_back(std::move(m));
  });
  return out;
}

std::string format_address_list(const std::vector<Mailbox>& list) {
  std::string out;
  for (const Mailbox& mb : list) {
    if (!out.empty()) out += ", ";
    if (mb.name.empty() || mb.name == mb.addr) {
      out += mb.addr;
    } else if (mb.name.find_first_of(",\"<") != std::string::npos) {
      std::string name = mb.name;
      for (char& c : name) {
        if (c == '"') c = '\'';
      }
      out += "\"" + name + "\" <" + mb.addr + ">";
    } else {
      out += mb.name + " <" + mb.addr + ">";
    }
  }
  return out;
}

}  // namespace qs
