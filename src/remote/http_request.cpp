#include "remote/http_request.hpp"

#include <algorithm>
#include <charconv>

#include "util/text.hpp"

namespace qs::http {

namespace {

bool is_tchar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_tchar(static_cast<unsigned char>(c)); });
}

bool is_field_value_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

std::string_view trim_sp_ht(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A line without its terminator; a lone CR inside is refused by the field checks.
std::string_view strip_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool list_has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = trim_sp_ht(list.substr(0, comma));
    if (iequals_ascii(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string_view last_list_item(std::string_view list) {
  size_t comma = list.rfind(',');
  return trim_sp_ht(comma == std::string_view::npos ? list : list.substr(comma + 1));
}

}  // namespace

const std::string* RequestHead::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (iequals_ascii(h.name, name)) return &h.value;
  }
  return nullptr;
}

HeadResult HeadReader::read(std::string_view input, RequestHead& out) {
  // Empty lines before the request line are skipped (RFC 9112 §2.2).
  size_t start = 0;
  while (start < input.size() && (input[start] == '\r' || input[start] == '\n')) ++start;
  std::string_view rest = input.substr(start);

  if (!rest.empty() && rest.size() <= kHttp2Preface.size() && kHttp2Preface.starts_with(rest)) {
    return rest.size() == kHttp2Preface.size() ? HeadResult{HeadResult::Kind::Http2} : HeadResult{};
  }
  if (rest.starts_with(kHttp2Preface)) return {HeadResult::Kind::Http2};

  // The request line is judged as soon as it is complete, so a bad or overlong one is refused
  // without waiting for the rest of the head.
  if (!line_checked_) {
    size_t lf = input.find('\n', std::max(searched_, start));
    if (lf == std::string_view::npos) {
      searched_ = input.size();
      if (input.size() > limits_.max_head_bytes) return {HeadResult::Kind::Refused, 0, 431};
      return {};
    }
    lf -= start;
    searched_ = start;
    RequestHead probe;
    if (int status = parse_request_line(strip_cr(rest.substr(0, lf)), probe))
      return {HeadResult::Kind::Refused, 0, status};
    line_checked_ = true;
  }

  // Search for the blank line that ends the head, from where the last call stopped.
  size_t from = std::max(searched_, start);
  size_t end = std::string_view::npos;
  for (size_t lf = input.find('\n', from); lf != std::string_view::npos; lf = input.find('\n', lf + 1)) {
    if (lf + 1 < input.size() && input[lf + 1] == '\n') {
      end = lf + 2;
      break;
    }
    if (lf + 2 < input.size() && input[lf + 1] == '\r' && input[lf + 2] == '\n') {
      end = lf + 3;
      break;
    }
    if (lf + 2 >= input.size()) {
      from = lf;  // the blank line may still come
      break;
    }
    from = lf + 1;
  }
  if (end == std::string_view::npos) {
    searched_ = std::max(from, input.size() >= 2 ? input.size() - 2 : 0);
    if (input.size() > limits_.max_head_bytes) return {HeadResult::Kind::Refused, 0, 431};
    return {};
  }
  if (end > limits_.max_head_bytes) return {HeadResult::Kind::Refused, 0, 431};
  return parse_head(input.substr(start, end - start), end, out);
}

HeadResult HeadReader::parse_head(std::string_view head, size_t consumed, RequestHead& out) const {
  out = RequestHead{};
  size_t lf = head.find('\n');
  if (int status = parse_request_line(strip_cr(head.substr(0, lf)), out)) return {HeadResult::Kind::Refused, 0, status};
  std::string_view fields = head.substr(lf + 1);
  while (true) {
    size_t next = fields.find('\n');
    std::string_view line = strip_cr(fields.substr(0, next));
    if (line.empty()) break;
    if (out.headers.size() == limits_.max_fields) return {HeadResult::Kind::Refused, 0, 431};
    Header h;
    if (!parse_field(line, h)) return {HeadResult::Kind::Refused, 0, 400};
    out.headers.push_back(std::move(h));
    fields.remove_prefix(next + 1);
  }
  if (int status = apply_fields(out)) return {HeadResult::Kind::Refused, 0, status};
  return {HeadResult::Kind::Done, consumed, 0};
}

int HeadReader::parse_request_line(std::string_view line, RequestHead& out) const {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return 400;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return 400;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method)) return 400;
  if (target.empty()) return 400;
  for (char c : target) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return 400;
  }
  if (version == "HTTP/1.1") {
    out.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    out.minor_version = 0;
  } else {
    return 400;
  }
  if (target.size() > limits_.max_target) return 414;

  out.method = method;
  out.target = target;
  std::string_view path = target;
  if (target.front() != '/' && target != "*") {
    // absolute-form: the path begins after the authority
    size_t scheme = target.find("://");
    if (scheme == std::string_view::npos) return 400;
    size_t slash = target.find_first_of("/?", scheme + 3);
    path = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    if (path.front() == '?') out.path = "/";
  }
  size_t q = path.find('?');
  if (out.path.empty()) out.path = path.substr(0, q);
  if (q != std::string_view::npos) out.query = path.substr(q + 1);
  return 0;
}

bool HeadReader::parse_field(std::string_view line, Header& out) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  if (!is_token(name)) return false;  // also refuses white space before the colon and folded lines
  std::string_view value = line.substr(colon + 1);
  for (char c : value) {
    if (!is_field_value_byte(static_cast<unsigned char>(c))) return false;
  }
  out.name = name;
  out.value = trim_sp_ht(value);
  return true;
}

int HeadReader::apply_fields(RequestHead& out) {
  bool has_length = false;
  bool has_te = false;
  std::string te;
  bool conn_close = false;
  bool conn_keep_alive = false;
  for (const Header& h : out.headers) {
    if (iequals_ascii(h.name, "content-length")) {
      std::uint64_t n = 0;
      const char* b = h.value.data();
      const char* e = b + h.value.size();
      if (b == e || !std::all_of(b, e, [](char c) { return c >= '0' && c <= '9'; })) return 400;
      auto [p, ec] = std::from_chars(b, e, n);
      if (ec != std::errc() || p != e) return 400;
      if (has_length && n != out.content_length) return 400;
      has_length = true;
      out.content_length = n;
    } else if (iequals_ascii(h.name, "transfer-encoding")) {
      has_te = true;
      if (!te.empty()) te += ',';
      te += h.value;
    } else if (iequals_ascii(h.name, "connection")) {
      conn_close = conn_close || list_has_token(h.value, "close");
      conn_keep_alive = conn_keep_alive || list_has_token(h.value, "keep-alive");
    } else if (iequals_ascii(h.name, "expect")) {
      out.expect_continue = iequals_ascii(h.value, "100-continue");
    }
  }
  out.keep_alive = out.minor_version == 1 ? !conn_close : (conn_keep_alive && !conn_close);
  if (has_te) {
    if (out.minor_version == 0 || !iequals_ascii(last_list_item(te), "chunked")) return 400;
    out.framing = BodyFraming::Chunked;
    // A message with both framings may have been meant for another reader: serve it, then close.
    if (has_length) out.keep_alive = false;
    out.content_length = 0;
  } else if (has_length && out.content_length > 0) {
    out.framing = BodyFraming::Length;
  }
  if (out.minor_version == 0) out.expect_continue = false;
  return 0;
}

ChunkedDecoder::Result ChunkedDecoder::feed(std::string_view input, std::string& out) {
  size_t i = 0;
  auto fail = [&] { return Result{Result::Kind::Malformed, i}; };
  while (i < input.size() && state_ != State::Done) {
    char c = input[i];
    switch (state_) {
      case State::Size: {
        int digit = (c >= '0' && c <= '9')                     ? c - '0'
                    : ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') ? (c | 0x20) - 'a' + 10
                                                               : -1;
        if (digit >= 0) {
          if (++size_digits_ > 15) return fail();  // past any body this server takes
          remaining_ = remaining_ * 16 + static_cast<unsigned>(digit);
          ++i;
        } else if (size_digits_ == 0) {
          return fail();
        } else if (c == ';' || c == ' ' || c == '\t') {
          state_ = State::Extension;
          line_bytes_ = 0;
        } else if (c == '\r') {
          state_ = State::SizeLf;
          ++i;
        } else if (c == '\n') {
          state_ = State::SizeLf;
        } else {
          return fail();
        }
        break;
      }
      case State::Extension:
        if (c == '\r' || c == '\n') {
          state_ = State::SizeLf;
          if (c == '\r') ++i;
        } else {
          if (++line_bytes_ > kMaxChunkLine || !is_field_value_byte(static_cast<unsigned char>(c))) return fail();
          ++i;
        }
        break;
      case State::SizeLf:
        if (c != '\n') return fail();
        ++i;
        size_digits_ = 0;
        if (remaining_ == 0) {
          state_ = State::Trailer;
          line_bytes_ = 0;
        } else {
          state_ = State::Data;
        }
        break;
      case State::Data: {
        size_t take = static_cast<size_t>(std::min<std::uint64_t>(remaining_, input.size() - i));
        out.append(input.substr(i, take));
        i += take;
        remaining_ -= take;
        if (remaining_ == 0) state_ = State::DataCr;
        break;
      }
      case State::DataCr:
        if (c == '\r') {
          state_ = State::DataLf;
          ++i;
        } else if (c == '\n') {
          state_ = State::DataLf;
        } else {
          return fail();
        }
        break;
      case State::DataLf:
        if (c != '\n') return fail();
        ++i;
        state_ = State::Size;
        break;
      case State::Trailer:
        // An empty line ends the body; any other line is a trailer field, read and dropped.
        if (c == '\r' || c == '\n') {
          if (c == '\r') ++i;
          state_ = State::TrailerLf;
        } else {
          if (++line_bytes_ > kMaxChunkLine || ++trailer_bytes_ > kMaxTrailerBytes) return fail();
          if (!is_field_value_byte(static_cast<unsigned char>(c))) return fail();
          ++i;
        }
        break;
      case State::TrailerLf:
        if (c != '\n') return fail();
        ++i;
        if (line_bytes_ == 0) {
          state_ = State::Done;
        } else {
          line_bytes_ = 0;
          state_ = State::Trailer;
        }
        break;
      case State::Done: break;
    }
  }
  return {state_ == State::Done ? Result::Kind::Done : Result::Kind::NeedMore, i};
}

}  // namespace qs::http
