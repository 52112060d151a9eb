// Pieces of the MIME facade shared by its own files (mime*.cpp); not for other callers.
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/mime.hpp"

namespace qs::mime_detail {

// Bytes in `charset` as UTF-8. An empty, ASCII or unknown charset reads the bytes as UTF-8 when they
// are valid UTF-8 and as Windows-1252 otherwise; a known charset replaces each byte it cannot
// convert with U+FFFD, and converts all-ASCII bytes too unless it extends ASCII (ISO-2022-JP and
// UTF-7 do not). The result is always valid UTF-8.
std::string to_utf8(std::string_view bytes, std::string_view charset);

// Base64 as mail carries it, decoded by GMime; a last group that lacks its padding still gives its
// one or two bytes (GMime alone would keep them back).
std::string decode_base64(std::string_view text);

// Windows-1252 bytes as UTF-8 (the five unassigned bytes map to the C1 controls of the same value).
std::string cp1252_to_utf8(std::string_view bytes);

// The charset an HTML document declares in a <meta> tag within its first bytes; empty when none.
std::string html_meta_charset(std::string_view html);

// The lower-case type/subtype of a Content-Type value as written ("foo" alone when it has no "/");
// empty when the value names no type.
std::string content_type_text(std::string_view value);

// A fallback reading of an address header that GMime's parser refused: entries split at commas
// outside quotes and angle brackets, each as "name <addr>", a bare address, or a bare name; at most
// content_limits::kMaxAddresses of them.
std::vector<Mailbox> loose_address_list(std::string_view decoded_value);

// Trims Unicode white space, and drops the entry when name and address are both empty.
void push_mailbox(std::vector<Mailbox>& out, std::string_view name, std::string_view addr);

// A raw header value with each run of adjacent encoded words of one charset made into one base64
// word of the bytes that the words give when each is decoded on its own (and a lone base64 word
// given its missing padding). Nothing when no word needed it, so GMime reads the value unchanged.
std::optional<std::string> join_encoded_words(std::string_view raw_value);

// The raw text with a blank line put before the first line of the header section that is neither a
// header field nor a continuation, so that line starts the body as it does for other readers.
// Nothing when the header section has no such line.
std::optional<std::string> with_body_after_headers(std::string_view raw);

// The raw text with its line ends made readable: CR CR LF (mail converted twice) is one line end,
// and a carriage return alone ends a line in header sections and text parts. The bytes of other
// parts are kept as they came, but for the line end before a boundary. Nothing when the text has
// no carriage return that a line feed does not follow.
std::optional<std::string> with_line_ends_repaired(std::string_view raw);

// The raw text with each NUL inside a header field (from one of `header_starts` through its last
// continuation line) made U+FFFD; GMime would end the value there. Nothing when none is.
std::optional<std::string> with_header_nuls_replaced(std::string_view raw, std::vector<size_t> header_starts);

// The raw text with what GMime does not bound taken out before GMime reads it (mime_bounds.cpp).
// It reads the structure as GMime's parser will: header sections (the message's, its parts' and
// attached messages'), each section's last Content-Type, and boundary lines of the multiparts open
// around them. Left out, each past its ceiling in content_limits: header fields past
// kMaxHeaderFields in the whole message; parts past kMaxMimeParts, each from its boundary line to
// the next (an attached message's content when the message is the part past the count); containers
// nested deeper than kMaxMimeDepth, whole; the rest of an address field once the message holds
// kMaxAddresses addresses, or once GMime's address parser would read more of the field than
// kAddressFieldReadsPerByte and what is left of kAddressReadsExtra allow (address_list_read_cut).
// Address groups nested deeper than kMaxAddressGroupDepth are flattened: such a group's name and
// colon become spaces and its closing semicolon a comma, so its members join the group around it,
// and past kMaxAddressFieldColons in one such field each further colon becomes a space; past
// kMaxBrokenEncodedWords in one field, an "=?" that opens no encoded word loses its "?"
// (disarm_broken_words). Lines GMime reads as content are never changed, whatever they look like.
// One log line says what was left out. Nothing when nothing needed a change. GMime must be set up.
// This bounds what GMime costs on most input; it is no defence: GMime runs only in a reader
// process, whose deadline and memory ceiling end what this reading of GMime misses.
std::optional<std::string> with_structure_bounded(std::string_view raw);

// Where GMime's address-list parser, reading the field text[begin, end), has read `budget`
// characters (counting each time it reads one again): the end of the entry before the one it is
// then reading, npos when it reads the whole field within the budget (address_reads.cpp). `reads`
// is what it read, at most the budget.
size_t address_list_read_cut(std::string_view text, size_t begin, size_t end, size_t budget, size_t& reads);

// The field name of a header line (optional white space before the colon), empty when the line
// is none.
std::string_view header_field_name(std::string_view line);

// In the field text[begin, end): each "=?" that opens no encoded word, past the first
// content_limits::kMaxBrokenEncodedWords, gets a space for its "?" in `edited` (a copy of `text`
// made on the first change). GMime's decoder searches from every such opening to the end of the
// value.
void disarm_broken_words(std::string_view text, size_t begin, size_t end, std::optional<std::string>& edited);

// A Date value with a space put between a time and a zone written straight after it
// ("00:01+0000"), which GMime would otherwise read as another minute.
std::string date_with_spaced_zone(std::string_view value);

}  // namespace qs::mime_detail
