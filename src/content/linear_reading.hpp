// What the program reads of a message by itself when the reader process gave up on it (a crash, its
// deadline, its memory ceiling): the header section and a plain-text rendering of HTML, both by our
// own code in one pass, so bytes that broke a C parser are never handed to one in this process. No
// GMime, gumbo, iconv or other parser library is called here; texts in charsets that would need one
// stay as written.
//
// Thread rules: pure functions; any thread. They never throw for bad input; std::bad_alloc may pass
// through. Time and memory are linear in the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "content/mime.hpp"

namespace qs {

// The header section of `raw` read line by line, as parse_message reads it where that is cheap:
// headers (names as written, values unfolded, encoded words decoded), the last occurrence of each
// field read, ids without brackets, addresses read loosely. No parts: the body lists stay empty.
// - A UTF-8 byte order mark and a leading mbox "From " line are skipped. The section ends at the
//   first empty line (LF, CR LF or a lone CR ends a line), or at the end of the input.
// - A line that is neither a field nor a continuation is skipped, and so are continuations after
//   it; the fields after it are still read.
// - Raw 8-bit bytes read as UTF-8 when valid, else as Windows-1252. Encoded words are decoded in
//   US-ASCII, UTF-8, ISO-8859-1 and Windows-1252 only; words in other charsets stay as written.
// - `date` is read as RFC 5322 writes it (obsolete forms too); none when unreadable.
// - At most content_limits::kMaxHeaderFields fields are read and kMaxAddresses addresses kept.
ParsedMessage read_header_section_linearly(std::string_view raw);

// The time an RFC 5322 date gives, in Unix seconds: "[day-of-week ,] day month year hh:mm[:ss]
// zone", comments ignored, two- and three-digit years and named zones read as RFC 5322 §4.3 says,
// an unknown or missing zone as UTC. None when the text is no such date.
std::optional<std::int64_t> read_rfc5322_date(std::string_view value);

// Readable plain text from HTML without a parser: tags dropped, with what script, style, head and
// title hold; comments dropped; block tags made line breaks (at most one empty line in a row);
// character references decoded; other white space runs made one space; no leading or trailing
// white space. Always valid UTF-8 and at most `max_bytes` long, cut on a character boundary; the
// text past the cut is never built.
std::string strip_tags_linearly(std::string_view html, size_t max_bytes = SIZE_MAX);

}  // namespace qs
