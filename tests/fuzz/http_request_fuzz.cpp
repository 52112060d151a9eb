// libFuzzer harness for the remote server's request reader: heads, then bodies by length or
// chunks, request after request as on one connection. Beyond "no crash", it checks what the
// connection relies on: the reader gives the same answer whether the bytes arrive at once or a
// few at a time, never uses more bytes than it was given, and every strict prefix of a complete
// head needs more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "remote/http_request.hpp"

using namespace qs::http;

namespace {

constexpr std::size_t kBodyLimit = 1 << 20;

struct Step {
  HeadResult::Kind kind;
  int status;
  std::size_t consumed;
};

// Feeds `in` to a fresh reader in pieces of `piece` bytes (0: all at once).
Step read_head(std::string_view in, std::size_t piece, RequestHead& head) {
  HeadReader reader;
  if (piece == 0) {
    HeadResult r = reader.read(in, head);
    return {r.kind, r.status, r.consumed};
  }
  HeadResult r;
  for (std::size_t n = std::min(piece, in.size());; n = std::min(n + piece, in.size())) {
    r = reader.read(in.substr(0, n), head);
    if (r.kind != HeadResult::Kind::NeedMore || n == in.size()) break;
  }
  return {r.kind, r.status, r.consumed};
}

// The body's bytes from `in`; returns how many were used, or npos when it is malformed, too large
// or unfinished.
std::size_t read_body(const RequestHead& head, std::string_view in, std::size_t piece) {
  if (head.framing == BodyFraming::None) return 0;
  if (head.framing == BodyFraming::Length) {
    if (head.content_length > kBodyLimit || head.content_length > in.size()) return std::string_view::npos;
    return static_cast<std::size_t>(head.content_length);
  }
  ChunkedDecoder d;
  std::string out;
  std::size_t used = 0;
  while (used < in.size()) {
    std::string_view part = in.substr(used, piece ? piece : in.size());
    auto r = d.feed(part, out);
    if (r.consumed > part.size()) std::abort();
    used += r.consumed;
    if (out.size() > kBodyLimit || r.kind == ChunkedDecoder::Result::Kind::Malformed) return std::string_view::npos;
    if (r.kind == ChunkedDecoder::Result::Kind::Done) return used;
    if (r.consumed < part.size()) std::abort();  // need_more uses everything it was given
  }
  return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 7;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (int n = 0; n < 32 && !rest.empty(); ++n) {
    RequestHead whole, pieces;
    Step a = read_head(rest, 0, whole);
    Step b = read_head(rest, piece, pieces);
    if (a.kind != b.kind || a.status != b.status || a.consumed != b.consumed) std::abort();
    if (a.kind != HeadResult::Kind::Done) break;
    if (a.consumed == 0 || a.consumed > rest.size()) std::abort();
    if (whole.path != pieces.path || whole.headers.size() != pieces.headers.size()) std::abort();
    if (a.consumed <= 2048) {
      for (std::size_t k = 0; k < a.consumed; ++k) {
        RequestHead h;
        HeadReader r;
        if (r.read(rest.substr(0, k), h).kind == HeadResult::Kind::Done) std::abort();
      }
    }
    rest.remove_prefix(a.consumed);
    std::size_t body_all = read_body(whole, rest, 0);
    std::size_t body_pieces = read_body(whole, rest, piece);
    if (body_all != body_pieces) std::abort();
    if (body_all == std::string_view::npos) break;
    rest.remove_prefix(body_all);
  }
  return 0;
}
