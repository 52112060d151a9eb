// IMAP's modified UTF-7 for mailbox names (RFC 3501, 5.1.3): "Café" <-> "Caf&AOk-", "&" <-> "&-".
// Pure functions; any thread. Nothing here throws on bad input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qs::imap {

// UTF-8 to modified UTF-7. Invalid UTF-8 sequences are encoded as U+FFFD.
std::string encode_mailbox_name(std::string_view utf8);

// Modified UTF-7 to UTF-8; nullopt when the text is not valid modified UTF-7 (a bad base64
// character, an unterminated "&" run, left-over bits, a lone surrogate, a raw byte above 0x7E).
std::optional<std::string> decode_mailbox_name_strict(std::string_view mutf7);

// For display: the strict decoding, or, when the name is not valid modified UTF-7 (servers that
// send raw UTF-8 names), the name itself with invalid UTF-8 replaced by U+FFFD.
std::string decode_mailbox_name(std::string_view mutf7);

}  // namespace qs::imap
