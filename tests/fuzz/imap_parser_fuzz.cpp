// libFuzzer harness for the IMAP response parser and the mailbox-name codec.
// Beyond "no crash", it checks the properties the streaming reader relies on: a complete response
// parses the same from exactly its own bytes, and no strict prefix of it is complete or malformed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/imap/parser.hpp"
#include "net/imap/utf7.hpp"
#include "util/text.hpp"

using qs::imap::ParseResult;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  // Walk the buffer response by response, as the reader does.
  std::string_view rest = in;
  for (int n = 0; n < 64 && !rest.empty(); ++n) {
    ParseResult r = qs::imap::parse_response(rest);
    if (r.state != ParseResult::State::Complete) break;
    if (r.consumed == 0 || r.consumed > rest.size()) std::abort();
    std::string_view one = rest.substr(0, r.consumed);
    ParseResult again = qs::imap::parse_response(one);
    if (again.state != ParseResult::State::Complete || again.consumed != r.consumed) std::abort();
    if (one.size() <= 512) {
      for (size_t k = 0; k < one.size(); ++k) {
        if (qs::imap::parse_response(one.substr(0, k)).state != ParseResult::State::NeedMore) std::abort();
      }
    }
    if (r.response.data == qs::imap::DataKind::Fetch && r.response.fetch.internal_date)
      (void)qs::imap::parse_internal_date(*r.response.fetch.internal_date);
    rest.remove_prefix(r.consumed);
  }

  // The codec never throws; valid UTF-8 survives a round trip.
  std::string shown = qs::imap::decode_mailbox_name(in);
  if (!qs::is_valid_utf8(shown)) std::abort();
  if (qs::is_valid_utf8(in)) {
    auto back = qs::imap::decode_mailbox_name_strict(qs::imap::encode_mailbox_name(in));
    if (!back || *back != in) std::abort();
  }
  return 0;
}
