// The HTTP/1.1 request reader: the head (request line and header fields) and the chunked body
// decoder. Both read from bytes as they arrive and say "need more" apart from "malformed", so the
// connection can read on without holding a half-parsed state of its own.
// Pure and single-owner: one reader per connection, used by its task only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "remote/limits.hpp"

namespace qs::http {

struct Header {
  std::string name;   // as sent
  std::string value;  // surrounding spaces and tabs removed
};

enum class BodyFraming { None, Length, Chunked };

struct RequestHead {
  std::string method;
  std::string target;
  std::string path;   // the target's path, not decoded
  std::string query;  // after "?", not decoded
  int minor_version = 1;
  std::vector<Header> headers;
  BodyFraming framing = BodyFraming::None;
  std::uint64_t content_length = 0;
  bool keep_alive = true;
  bool expect_continue = false;

  // The first field of that name (letter case ignored), or nullptr.
  const std::string* header(std::string_view name) const;
};

struct HeadLimits {
  std::size_t max_head_bytes = kMaxHeadBytes;
  std::size_t max_fields = kMaxHeaderFields;
  std::size_t max_target = kMaxTargetBytes;
};

inline constexpr std::string_view kHttp2Preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

struct HeadResult {
  enum class Kind {
    NeedMore,
    Done,     // `consumed` bytes hold the head, blank line included
    Refused,  // answer `status` (400, 414, 431) without a body and close
    Http2,    // the HTTP/2 preface: close without an answer
  };
  Kind kind = Kind::NeedMore;
  std::size_t consumed = 0;
  int status = 0;
};

class HeadReader {
 public:
  explicit HeadReader(HeadLimits limits = {}) : limits_(limits) {}
  // `input` holds every byte received since this head began (growing between calls). Remembers
  // how far it searched, so each call costs about the new bytes only.
  HeadResult read(std::string_view input, RequestHead& out);
  void reset() {
    searched_ = 0;
    line_checked_ = false;
  }

 private:
  HeadResult parse_head(std::string_view head, std::size_t consumed, RequestHead& out) const;
  int parse_request_line(std::string_view line, RequestHead& out) const;
  static bool parse_field(std::string_view line, Header& out);
  static int apply_fields(RequestHead& out);

  HeadLimits limits_;
  std::size_t searched_ = 0;
  bool line_checked_ = false;
};

// Decodes a chunked body, appending the data to `out`. Chunk extensions are skipped; trailer
// fields are read and dropped.
class ChunkedDecoder {
 public:
  struct Result {
    enum class Kind { NeedMore, Done, Malformed } kind = Kind::NeedMore;
    std::size_t consumed = 0;  // bytes of `input` used; after done the rest belongs to the next request
  };
  Result feed(std::string_view input, std::string& out);

 private:
  enum class State { Size, Extension, SizeLf, Data, DataCr, DataLf, Trailer, TrailerLf, Done };
  State state_ = State::Size;
  std::uint64_t remaining_ = 0;
  int size_digits_ = 0;
  std::size_t line_bytes_ = 0;     // extension or trailer line bytes so far
  std::size_t trailer_bytes_ = 0;  // the whole trailer section
};

}  // namespace qs::http
