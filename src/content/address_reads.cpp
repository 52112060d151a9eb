// How much GMime's address-list parser reads of one field (mime_internal.hpp,
// address_list_read_cut). It goes back to the entry after the next comma when an entry does not
// parse, and a name is read on across commas, so each entry of a field can make it read to the
// end of the field. This walks the field as GMime's parser does (loose mode, addresses need a
// domain), counting every character it looks at, and stops when the count passes the budget.
#include <algorithm>
#include <string_view>

#include "content/mime_internal.hpp"

namespace qs::mime_detail {

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_lwsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_atom(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= ' ' || u == 0x7F) return false;
  return std::string_view("()<>@,;:\\\".[]").find(c) == npos;
}

bool is_dtext(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > ' ' && u != 0x7F && c != '[' && c != ']' && c != '\\';
}

class AddressReads {
 public:
  AddressReads(std::string_view text, size_t end, size_t budget) : text_(text), end_(end), budget_(budget) {}

  size_t cut(size_t begin) {
    entry_ = begin;
    list(begin, false);
    return cut_;
  }

  size_t reads() const { return std::min(reads_, budget_); }

 private:
  // Past the budget every character reads as the end of the text, so every loop ends at once.
  char at(size_t i) {
    if (cut_ != npos) return '\0';
    if (++reads_ > budget_) {
      cut_ = entry_;
      return '\0';
    }
    furthest_ = std::max(furthest_, i);
    return i < end_ ? text_[i] : '\0';
  }

  bool in(char c, std::string_view set) { return c != '\0' && set.find(c) != npos; }

  void skip_lwsp(size_t& i) {
    while (is_lwsp(at(i))) ++i;
  }

  bool skip_comment(size_t& i) {
    int depth = 1;
    for (++i; at(i) != '\0' && depth > 0; ++i) {
      if (at(i) == '\\' && at(i + 1) != '\0') {
        ++i;
      } else if (at(i) == '(') {
        ++depth;
      } else if (at(i) == ')') {
        --depth;
      }
    }
    return depth == 0;
  }

  // Leaves `i` where it was when a comment does not close.
  bool skip_cfws(size_t& i) {
    size_t j = i;
    skip_lwsp(j);
    while (at(j) == '(') {
      if (!skip_comment(j)) return false;
      skip_lwsp(j);
    }
    i = j;
    return true;
  }

  // Leaves `i` at the end when the quote does not close.
  bool skip_quoted(size_t& i) {
    bool escaped = false;
    for (++i; at(i) != '\0'; ++i) {
      if (at(i) == '\\') {
        escaped = !escaped;
      } else if (!escaped) {
        if (at(i) == '"') break;
      } else {
        escaped = false;
      }
    }
    if (at(i) == '\0') return false;
    ++i;
    return true;
  }

  bool skip_atom(size_t& i) {
    const size_t start = i;
    while (is_atom(at(i))) ++i;
    return i > start;
  }

  bool skip_word(size_t& i) {
    if (at(i) == '"') return skip_quoted(i);
    return is_atom(at(i)) && skip_atom(i);
  }

  bool local_part(size_t& i) {
    while (true) {
      if (!skip_word(i) || !skip_cfws(i)) return false;
      if (at(i) != '.') return true;
      ++i;
      if (!skip_cfws(i) || at(i) == '\0') return false;
    }
  }

  bool dot_atom(size_t& i, std::string_view sentinels) {
    while (true) {
      if (!skip_atom(i)) return false;
      const size_t after = i;
      if (!skip_cfws(i)) return false;
      if (at(i) != '.') {
        i = after;
        return true;
      }
      ++i;
      if (!skip_cfws(i)) return false;
      if (at(i) == '\0' || in(at(i), sentinels)) return true;
    }
  }

  bool domain_literal(size_t& i) {
    ++i;
    skip_lwsp(i);
    while (true) {
      while (is_dtext(at(i))) ++i;
      skip_lwsp(i);
      if (at(i) == '\0' || (at(i) != ']' && !is_dtext(at(i)))) return false;
      if (at(i) == ']') break;
    }
    ++i;
    return true;
  }

  bool addr_spec(size_t& i, std::string_view sentinels) {
    if (!local_part(i)) return false;
    if (at(i) == '\0' || in(at(i), sentinels)) return true;
    if (at(i) != '@') return false;
    ++i;
    if (at(i) == '\0' || !skip_cfws(i) || at(i) == '\0') return false;
    return at(i) == '[' ? domain_literal(i) : dot_atom(i, sentinels);
  }

  // The "@a,@b:" before an address in angle brackets; one that does not parse is passed over up
  // to the next ':' or '>'.
  bool route(size_t& i) {
    do {
      ++i;
      bool any = false;
      while (at(i) != '\0') {
        skip_cfws(i);
        if (at(i) == '[') {
          for (++i; at(i) != '\0' && at(i) != ']'; ++i) {
          }
          if (at(i) == ']') ++i;
        } else if (!skip_atom(i)) {
          break;
        }
        any = true;
        const size_t save = i;
        skip_cfws(i);
        if (at(i) != '.') {
          i = save;
          break;
        }
        ++i;
      }
      if (!any) break;
      skip_cfws(i);
      while (at(i) == ',') {
        ++i;
        skip_cfws(i);
      }
    } while (at(i) == '@');
    skip_cfws(i);
    if (at(i) == ':') return true;
    while (at(i) != '\0' && at(i) != ':' && at(i) != '>') ++i;
    return false;
  }

  bool angle_address(size_t& i) {
    for (++i; at(i) == '<';) ++i;
    if (at(i) == '\0' || !skip_cfws(i)) return false;
    if (at(i) == '@') {
      if (!route(i)) return false;
      ++i;
      if (!skip_cfws(i)) return false;
    }
    if (!addr_spec(i, ",>;") || !skip_cfws(i)) return false;
    while (at(i) == '>') ++i;
    return true;
  }

  void group(size_t& i) {
    for (++i; at(i) == ':' || is_lwsp(at(i));) ++i;
    if (at(i) == '\0') return;
    list(i, true);
    if (at(i) == ';') {
      ++i;
      return;
    }
    while (at(i) != '\0' && at(i) != ';') ++i;
  }

  // A comment after an address is its name.
  bool trailing_comment(size_t& i) {
    skip_lwsp(i);
    return at(i) != '(' || skip_comment(i);
  }

  bool address(size_t& i) {
    if (!skip_cfws(i) || at(i) == '\0') return false;
    const size_t start = i;
    // The name: words, dots and commas between them.
    while (at(i) != '\0') {
      if (at(i) == '"') {
        const size_t quote = i;
        if (!skip_quoted(i)) {
          i = quote + 1;
          skip_lwsp(i);
          if (!skip_atom(i)) break;
        }
      } else if (!skip_atom(i)) {
        break;
      }
      while (true) {
        if (!skip_cfws(i)) return false;
        if (at(i) != '.') break;
        ++i;
      }
      if (at(i) == ',') {
        ++i;
        if (!skip_cfws(i)) return false;
      }
    }
    if (!skip_cfws(i)) return false;
    const char c = at(i);
    if (c == '\0' || c == ',' || c == '>' || c == ';') {
      const char sentinel[] = {c == '\0' ? ',' : c, '\0'};
      i = start;
      if (!addr_spec(i, sentinel) || !trailing_comment(i)) return false;
      if (at(i) == '>') ++i;
      return true;
    }
    if (c == ':') {
      group(i);
      return true;
    }
    if (c == '@') {
      i = start;
      if (!addr_spec(i, ",>;") || !trailing_comment(i) || !skip_cfws(i)) return false;
      if (at(i) != '<') {
        if (at(i) == '>') ++i;
        return true;
      }
    }
    return at(i) == '<' && angle_address(i);
  }

  void list(size_t& i, bool in_group) {
    if (!skip_cfws(i) || at(i) == '\0') return;
    while (at(i) != '\0') {
      if (in_group && at(i) == ';') return;
      const size_t read_before = furthest_;
      if (!address(i)) {
        while (at(i) != '\0' && at(i) != ',' && (!in_group || at(i) != ';')) ++i;
      }
      // An entry read past its end may read otherwise once the field ends there (a quote that
      // closed further on no longer does), so the field is cut only where nothing past was read.
      // Nor where an earlier entry read up to it: one that stopped at a ';' there would stop at
      // the end instead, and then takes a ',' for the end of an address.
      if (furthest_ <= i && read_before < i) entry_ = i;
      do {
        if (!skip_cfws(i)) return;
        if (at(i) != ',') break;
        ++i;
      } while (true);
    }
  }

  std::string_view text_;
  size_t end_;
  size_t budget_;
  size_t reads_ = 0;
  size_t entry_ = 0;     // the last end of an entry before which the field can be cut
  size_t furthest_ = 0;  // the furthest character read
  size_t cut_ = npos;
};

}  // namespace

size_t address_list_read_cut(std::string_view text, size_t begin, size_t end, size_t budget, size_t& reads) {
  AddressReads walk(text, end, budget);
  const size_t cut = walk.cut(begin);
  reads = walk.reads();
  return cut;
}

}  // namespace qs::mime_detail
