// The encoders of the message writer: header fields folded and, where a value is not plain
// printable ASCII, written as RFC 2047 encoded words (RFC 2231 for file names), so that no carriage
// return, line feed or other control character ever reaches a header raw; and the transfer
// encodings of the body parts. Every line it writes ends in CR LF.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/mime.hpp"

namespace qs::mime_encode {

// Lines are folded to stay near this length; no line comes near the 998-byte limit.
inline constexpr size_t kFoldWidth = 78;

// "Name: value" CR LF for an unstructured value (Subject, X-Mailer). Printable ASCII is written as
// it is, folded at blanks; anything else (non-ASCII, control characters, "=?", a run too long to
// fold) becomes UTF-8 base64 encoded words.
std::string unstructured_header(std::string_view name, std::string_view value);

// A display name as a phrase: atoms as they are, other printable ASCII as a quoted string,
// anything else as encoded words.
std::string phrase(std::string_view name);

// "Name: a, b" CR LF for a list of mailboxes, folded between mailboxes. A mailbox without a name is
// its bare address; control characters are dropped from addresses.
std::string address_header(std::string_view name, const std::vector<Mailbox>& list);

// "Name: value" CR LF for a header of identifiers (Message-ID, In-Reply-To, References) whose value
// holds no control character: written unchanged, folded at blanks.
std::string words_header(std::string_view name, std::string_view value);

// RFC 5322 date and time in UTC: "Mon, 14 Dec 2026 05:46:25 +0000".
std::string rfc5322_date(std::int64_t unix_seconds);

// `; filename="a.pdf"` for a Content-Disposition, folded onto its own line; RFC 2231
// (filename*=utf-8''…, in numbered pieces when long) for a name that is not short printable ASCII.
std::string file_name_param(std::string_view file_name);

// Quoted-printable with every line break of the text (CR LF, LF or CR) as a CR LF line end;
// encoded lines at most 76 characters. No line end is added after the last line.
std::string quoted_printable(std::string_view text);

// Base64 in lines of 76 characters joined by CR LF, without a final line end.
std::string base64_lines(std::string_view bytes);

// Drops U+0000..U+001F and U+007F..U+009F.
std::string drop_controls(std::string_view text);

}  // namespace qs::mime_encode
