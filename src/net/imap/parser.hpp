// The IMAP response parser: one call reads one server response, from the front of a buffer or
// from a connection as its lines and literals arrive.
//
// It tells three outcomes apart: a complete response (with the number of bytes it took), "need
// more bytes" (the buffer is a strict prefix of a response; `need` says how many more bytes a
// literal still wants, 0 when unknown), and "malformed" (no continuation of the buffer can make it
// a response). Stateless apart from the source a call is given; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/imap/response.hpp"

namespace qs::imap {

struct ParseResult {
  enum class State { Complete, NeedMore, Malformed };
  State state = State::NeedMore;
  Response response;    // Complete only
  size_t consumed = 0;  // Complete only: bytes of the response, CRLF included
  size_t need = 0;      // NeedMore only: literal bytes known to be missing
  std::string error;    // Malformed only: what did not fit, for logs and tests
};

ParseResult parse_response(std::string_view input);

// Where a response read from a connection gets its bytes. Either call may throw (a lost
// connection, a time-out, a limit); the exception leaves read_response() as it is.
class ResponseSource {
 public:
  virtual ~ResponseSource() = default;
  // Appends the next line, up to and including its LF.
  virtual void read_line(std::string& out) = 0;
  // Appends a literal's `n` bytes. `n` is only what the server declared: grow `out` as the bytes
  // arrive.
  virtual void read_literal(std::uint64_t n, std::string& out) = 0;
};

// Reads one response in one pass, asking `source` for a line or a literal only when the grammar
// reaches the end of what it has, so the work is linear in the response's size. `lines` may hold
// the response's first lines already; the lines read are appended to it (a literal's bytes go to
// the response only). Never NeedMore: Complete (`consumed` == lines.size()) or Malformed, with the
// source positioned after the last line read.
ParseResult read_response(ResponseSource& source, std::string& lines);

}  // namespace qs::imap
