// The IMAP response parser: one call reads one server response from the front of a buffer.
//
// It tells three outcomes apart: a complete response (with the number of bytes it took), "need
// more bytes" (the buffer is a strict prefix of a response; `need` says how many more bytes a
// literal still wants, 0 when unknown), and "malformed" (no continuation of the buffer can make it
// a response). Pure and stateless; any thread.
#pragma once

#include <cstddef>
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

}  // namespace qs::imap
