#include "net/imap/parser.hpp"

#include <limits>
#include "util/text.hpp"

namespace qs::imap {

namespace {

struct NeedMore {
  size_t need;
};
struct Malformed {
  std::string what;
};

constexpr int kMaxDepth = 64;

bool is_ctl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// ATOM-CHAR; bytes above 0x7F are let through because servers send UTF-8 names unquoted.
bool is_atom_char(unsigned char c) {
  if (is_ctl(c)) return false;
  switch (c) {
    case '(':
    case ')':
    case '{':
    case ' ':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']': return false;
    default: return true;
  }
}
bool is_astring_char(unsigned char c) { return is_atom_char(c) || c == ']'; }
bool is_tag_char(unsigned char c) { return is_astring_char(c) && c != '+'; }
// Mailbox names in LIST answers: astring characters, and the list wildcards some servers leave
// unquoted.
bool is_mailbox_char(unsigned char c) { return is_astring_char(c) || c == '%' || c == '*'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

// A cursor over the buffer with one method per production of the response grammar. Running off
// the end of the buffer reads the next line from the source, or without one throws NeedMore; a
// byte that no response can hold throws Malformed.
class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}
  Parser(ResponseSource& source, std::string& lines) : in_(lines), source_(&source), lines_(&lines) {}

  Response parse_response() {
    Response r;
    char c = peek();
    if (c == '+') {
      ++pos_;
      parse_continuation(r);
    } else if (c == '*') {
      ++pos_;
      parse_sp();
      parse_untagged(r);
    } else {
      parse_tagged(r);
    }
    return r;
  }
  size_t position() const { return pos_; }

 private:
  // ---- cursor ----
  [[noreturn]] void need(size_t n = 0) { throw NeedMore{n}; }
  [[noreturn]] void malformed(const std::string& what) { throw Malformed{what + " at byte " + std::to_string(pos_)}; }
  // Whether the byte `k` past the cursor is at hand, reading lines from the source until it is.
  // Reading a line may move the buffer: hold positions across it, not views.
  bool have(size_t k) {
    while (pos_ + k >= in_.size()) {
      if (!source_) return false;
      source_->read_line(*lines_);
      in_ = *lines_;
    }
    return true;
  }
  char peek() {
    if (pos_ < in_.size()) return in_[pos_];  // the common case, without asking the source
    if (!have(0)) need();
    return in_[pos_];
  }
  unsigned char upeek() { return static_cast<unsigned char>(peek()); }
  void consume(char c, const char* what) {
    if (peek() != c) malformed(std::string("expected ") + what);
    ++pos_;
  }
  bool consume_if(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  template <class Pred>
  std::string_view consume_while(Pred pred) {
    size_t start = pos_;
    while (pred(upeek())) ++pos_;
    return in_.substr(start, pos_ - start);
  }

  // ---- lexical productions ----
  // One or more blanks (servers that double them are read kindly).
  void parse_sp() {
    consume(' ', "a blank");
    skip_spaces();
  }
  void skip_spaces() {
    while (peek() == ' ') ++pos_;
  }
  bool at_line_end() {
    char c = peek();
    return c == '\r' || c == '\n';
  }
  // CRLF; a bare LF is taken too.
  void parse_crlf() {
    skip_spaces();
    if (consume_if('\r')) {
      consume('\n', "LF after CR");
      return;
    }
    consume('\n', "end of line");
  }
  std::string_view parse_atom() {
    auto a = consume_while(is_atom_char);
    if (a.empty()) malformed("expected an atom");
    return a;
  }
  std::string_view parse_tag() {
    auto t = consume_while(is_tag_char);
    if (t.empty()) malformed("expected a tag");
    return t;
  }
  std::uint64_t parse_number64() {
    auto digits = consume_while([](unsigned char c) { return is_digit(static_cast<char>(c)); });
    if (digits.empty()) malformed("expected a number");
    std::uint64_t v = 0;
    for (char d : digits) {
      unsigned digit = static_cast<unsigned>(d - '0');
      if (v > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) malformed("number too large");
      v = v * 10 + digit;
    }
    return v;
  }
  std::uint32_t parse_number() {
    auto v = parse_number64();
    if (v > std::numeric_limits<std::uint32_t>::max()) malformed("number too large");
    return static_cast<std::uint32_t>(v);
  }
  std::string parse_quoted() {
    consume('"', "a quote");
    std::string out;
    for (;;) {
      char c = peek();
      ++pos_;
      if (c == '"') return out;
      if (c == '\r' || c == '\n') malformed("line end inside a quoted string");
      if (c == '\\') {
        c = peek();
        if (c == '\r' || c == '\n') malformed("line end inside a quoted string");
        ++pos_;
      }
      out += c;
    }
  }
  // "{" number ["+"] "}" CRLF, then that many bytes ("~{…}" for binary data).
  std::string parse_literal() {
    consume_if('~');
    consume('{', "a literal");
    std::uint64_t n = parse_number64();
    consume_if('+');
    consume('}', "the end of a literal's length");
    consume('\r', "CR after a literal's length");
    consume('\n', "LF after a literal's length");
    size_t left = in_.size() - pos_;
    if (n > left && !source_) need(n - left > std::numeric_limits<size_t>::max() ? 0 : static_cast<size_t>(n - left));
    // From a source the bytes come straight into the value, not through the line buffer.
    size_t here = n < left ? static_cast<size_t>(n) : left;
    std::string out(in_.substr(pos_, here));
    pos_ += here;
    if (here < n) source_->read_literal(n - here, out);
    return out;
  }
  std::string parse_string() {
    char c = peek();
    if (c == '"') return parse_quoted();
    if (c == '{' || c == '~') return parse_literal();
    malformed("expected a string");
  }
  template <class Pred>
  std::string parse_astring(Pred chars) {
    char c = peek();
    if (c == '"' || c == '{' || c == '~') return parse_string();
    auto a = consume_while(chars);
    if (a.empty()) malformed("expected an astring");
    return std::string(a);
  }
  bool consume_nil() {
    char c = peek();
    if (c != 'N' && c != 'n') return false;
    // Too short to tell NIL from an atom that merely starts like it.
    if (!have(2)) need();
    if (!iequals_ascii(in_.substr(pos_, 3), "NIL")) return false;
    if (!have(3)) need();
    if (is_atom_char(static_cast<unsigned char>(in_[pos_ + 3]))) return false;
    pos_ += 3;
    return true;
  }
  std::optional<std::string> parse_nstring() {
    if (consume_nil()) return std::nullopt;
    return parse_string();
  }
  // Everything up to the line end (not taken).
  std::string parse_text() {
    auto t = consume_while([](unsigned char c) { return c != '\r' && c != '\n'; });
    return std::string(t);
  }

  // ---- status responses ----
  Status parse_status(std::string_view word) {
    if (iequals_ascii(word, "OK")) return Status::Ok;
    if (iequals_ascii(word, "NO")) return Status::No;
    if (iequals_ascii(word, "BAD")) return Status::Bad;
    if (iequals_ascii(word, "PREAUTH")) return Status::PreAuth;
    if (iequals_ascii(word, "BYE")) return Status::Bye;
    malformed("expected a status");
  }
  // ["[" code "]" SP] text; a missing text (or a missing blank before it) is taken as empty.
  RespText parse_resp_text() {
    RespText rt;
    if (at_line_end()) return rt;
    parse_sp();
    if (peek() == '[') {
      rt.code = parse_resp_code();
      skip_spaces();
    }
    rt.text = parse_text();
    return rt;
  }
  ResponseCode parse_resp_code() {
    consume('[', "a response code");
    ResponseCode code;
    code.name = upper(parse_atom());
    if (consume_if(' ')) {
      size_t start = pos_;
      while (peek() != ']') {
        char c = peek();
        if (c == '\r' || c == '\n') malformed("line end inside a response code");
        if (c == '"') {
          parse_quoted();
        } else {
          ++pos_;
        }
      }
      code.args = std::string(in_.substr(start, pos_ - start));
    }
    consume(']', "the end of a response code");
    return code;
  }

  // ---- the three kinds of response ----
  void parse_continuation(Response& r) {
    r.kind = ResponseKind::Continuation;
    if (consume_if(' ')) r.text.text = parse_text();
    parse_crlf();
  }
  void parse_tagged(Response& r) {
    r.kind = ResponseKind::Tagged;
    r.tag = std::string(parse_tag());
    parse_sp();
    Status s = parse_status(parse_atom());
    if (s != Status::Ok && s != Status::No && s != Status::Bad) malformed("a tagged response must be OK, NO or BAD");
    r.status = s;
    r.text = parse_resp_text();
    parse_crlf();
  }
  void parse_untagged(Response& r) {
    r.kind = ResponseKind::Untagged;
    if (is_digit(peek())) {
      parse_message_data(r);
      return;
    }
    auto word = parse_atom();
    if (iequals_ascii(word, "OK") || iequals_ascii(word, "NO") || iequals_ascii(word, "BAD") ||
        iequals_ascii(word, "PREAUTH") || iequals_ascii(word, "BYE")) {
      r.status = parse_status(word);
      r.text = parse_resp_text();
    } else if (iequals_ascii(word, "CAPABILITY")) {
      r.data = DataKind::Capability;
      r.atoms = parse_capability_data();
    } else if (iequals_ascii(word, "LIST") || iequals_ascii(word, "LSUB")) {
      r.data = iequals_ascii(word, "LIST") ? DataKind::List : DataKind::Lsub;
      parse_sp();
      r.mailbox = parse_mailbox_list();
    } else if (iequals_ascii(word, "FLAGS")) {
      r.data = DataKind::Flags;
      parse_sp();
      r.atoms = parse_flag_list();
    } else if (iequals_ascii(word, "SEARCH")) {
      r.data = DataKind::Search;
      r.numbers = parse_search();
    } else {
      r.data = DataKind::Other;
      r.other_name = upper(word);
      skip_to_line_end();
    }
    parse_crlf();
  }

  // ---- untagged data ----
  void parse_message_data(Response& r) {
    std::uint32_t n = parse_number();
    parse_sp();
    auto word = parse_atom();
    if (iequals_ascii(word, "EXISTS")) {
      r.data = DataKind::Exists;
    } else if (iequals_ascii(word, "RECENT")) {
      r.data = DataKind::Recent;
    } else if (iequals_ascii(word, "EXPUNGE")) {
      r.data = DataKind::Expunge;
    } else if (iequals_ascii(word, "FETCH")) {
      r.data = DataKind::Fetch;
      r.fetch.seq = n;
      parse_sp();
      parse_fetch(r.fetch);
    } else {
      r.data = DataKind::Other;
      r.other_name = upper(word);
      skip_to_line_end();
    }
    r.number = n;
    parse_crlf();
  }
  std::vector<std::string> parse_capability_data() {
    std::vector<std::string> names;
    while (!at_line_end()) {
      parse_sp();
      if (at_line_end()) break;
      names.emplace_back(parse_atom());
    }
    return names;
  }
  std::vector<std::uint32_t> parse_search() {
    std::vector<std::uint32_t> out;
    while (!at_line_end()) {
      parse_sp();
      if (at_line_end()) break;
      if (peek() == '(') {  // "(MODSEQ n)" of CONDSTORE
        skip_value(0);
        continue;
      }
      out.push_back(parse_number());
    }
    return out;
  }
  // "\Seen", "$Forwarded", "\*".
  std::string parse_flag() {
    size_t start = pos_;
    if (consume_if('\\')) {
      if (!consume_if('*')) parse_atom();
    } else {
      parse_atom();
    }
    return std::string(in_.substr(start, pos_ - start));
  }
  std::vector<std::string> parse_flag_list() {
    consume('(', "a flag list");
    std::vector<std::string> flags;
    skip_spaces();
    while (!consume_if(')')) {
      flags.push_back(parse_flag());
      skip_spaces();
    }
    return flags;
  }
  MailboxListEntry parse_mailbox_list() {
    MailboxListEntry e;
    e.attributes = parse_flag_list();
    parse_sp();
    if (auto d = parse_nstring()) e.delimiter = std::move(*d);
    parse_sp();
    e.name = parse_astring(is_mailbox_char);
    skip_to_line_end();  // extended items (CHILDINFO, OLDNAME …) are not used
    return e;
  }

  // ---- FETCH ----
  void parse_fetch(FetchData& f) {
    consume('(', "a FETCH item list");
    skip_spaces();
    while (!consume_if(')')) {
      parse_fetch_item(f);
      skip_spaces();
    }
  }
  void parse_fetch_item(FetchData& f) {
    // A copy: the name is looked at again after the cursor moves on.
    const std::string name(consume_while([](unsigned char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
             c == '_' || c == '$';
    }));
    if (name.empty()) malformed("expected a FETCH item");
    if (peek() == '[') {
      if (iequals_ascii(name, "BODY") || iequals_ascii(name, "BINARY") || iequals_ascii(name, "BODY.PEEK") ||
          iequals_ascii(name, "BINARY.PEEK")) {
        f.sections.push_back(parse_section_item());
      } else {  // BINARY.SIZE[…] and the like: not used
        parse_section_spec();
        parse_sp();
        skip_value(0);
      }
      return;
    }
    parse_sp();
    if (iequals_ascii(name, "UID")) {
      f.uid = parse_number();
    } else if (iequals_ascii(name, "FLAGS")) {
      f.flags = parse_flag_list();
    } else if (iequals_ascii(name, "RFC822.SIZE")) {
      f.size = parse_number64();
    } else if (iequals_ascii(name, "INTERNALDATE")) {
      auto d = parse_nstring();
      if (d) f.internal_date = std::move(*d);
    } else if (iequals_ascii(name, "RFC822")) {
      f.sections.push_back({"", std::nullopt, parse_nstring()});
    } else if (iequals_ascii(name, "RFC822.HEADER")) {
      f.sections.push_back({"HEADER", std::nullopt, parse_nstring()});
    } else if (iequals_ascii(name, "RFC822.TEXT")) {
      f.sections.push_back({"TEXT", std::nullopt, parse_nstring()});
    } else {
      skip_value(0);  // ENVELOPE, BODYSTRUCTURE, MODSEQ, X-GM-… : not used
    }
  }
  // The text between the brackets of BODY[…]; quoted strings inside may hold "]".
  std::string parse_section_spec() {
    consume('[', "a section");
    size_t start = pos_;
    while (peek() != ']') {
      char c = peek();
      if (c == '\r' || c == '\n') malformed("line end inside a section");
      if (c == '"') {
        parse_quoted();
      } else {
        ++pos_;
      }
    }
    std::string spec(in_.substr(start, pos_ - start));
    ++pos_;
    return spec;
  }
  BodySection parse_section_item() {
    BodySection s;
    s.section = parse_section_spec();
    if (consume_if('<')) {
      s.origin = parse_number();
      consume('>', "the end of an origin");
    }
    parse_sp();
    s.data = parse_nstring();
    return s;
  }

  // ---- values the program does not read ----
  void skip_value(int depth) {
    if (depth > kMaxDepth) malformed("lists nested too deeply");
    char c = peek();
    if (c == '(') {
      ++pos_;
      skip_spaces();
      while (!consume_if(')')) {
        skip_value(depth + 1);
        skip_spaces();
      }
      return;
    }
    if (c == '"') {
      parse_quoted();
      return;
    }
    if (c == '{' || c == '~') {
      parse_literal();
      return;
    }
    auto a = consume_while(
        [](unsigned char ch) { return !is_ctl(ch) && ch != ' ' && ch != '(' && ch != ')' && ch != '"' && ch != '{'; });
    if (a.empty()) malformed("expected a value");
  }
  // The rest of a line whose content is not read: quoted strings and literals are stepped over
  // whole, so a literal's bytes are never taken for the line end.
  void skip_to_line_end() {
    int depth = 0;
    for (;;) {
      char c = peek();
      if (c == '\r' || c == '\n') return;
      if (c == '"') {
        parse_quoted();
      } else if (c == '{' && literal_follows()) {
        parse_literal();
      } else {
        if (c == '(' && ++depth > kMaxDepth) malformed("lists nested too deeply");
        if (c == ')') --depth;
        ++pos_;
      }
    }
  }
  // Whether "{digits[+]}CRLF" starts here (NeedMore when the buffer ends before that is known).
  bool literal_follows() {
    size_t p = pos_ + 1;
    auto at = [&](size_t i) {
      if (!have(i - pos_)) need();
      return in_[i];
    };
    size_t digits = 0;
    while (is_digit(at(p))) {
      ++p;
      ++digits;
    }
    if (digits == 0) return false;
    if (at(p) == '+') ++p;
    return at(p) == '}' && at(p + 1) == '\r' && at(p + 2) == '\n';
  }

  std::string_view in_;
  size_t pos_ = 0;
  ResponseSource* source_ = nullptr;  // with it, in_ views *lines_
  std::string* lines_ = nullptr;
};

ParseResult run(Parser& p) {
  ParseResult result;
  try {
    result.response = p.parse_response();
    result.state = ParseResult::State::Complete;
    result.consumed = p.position();
  } catch (const NeedMore& n) {
    result.state = ParseResult::State::NeedMore;
    result.need = n.need;
  } catch (const Malformed& m) {
    result.state = ParseResult::State::Malformed;
    result.error = m.what;
  }
  return result;
}

}  // namespace

ParseResult parse_response(std::string_view input) {
  Parser p(input);
  return run(p);
}

ParseResult read_response(ResponseSource& source, std::string& lines) {
  Parser p(source, lines);
  return run(p);
}

}  // namespace qs::imap
