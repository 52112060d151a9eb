// Reading stored mail: the one parser that storing, display, reply and forward, the attachment
// indexer, import and export share. It wraps GMime; nothing of GMime leaks out: a ParsedMessage is a
// plain value that owns every text and byte it holds, so it may outlive the raw bytes and move
// between threads.
//
// Thread rules: every function here may run on any number of threads at once. The parsing itself
// runs in reader processes (reader/in_reader.hpp, reader/pool.hpp): GMime never reads a stranger's bytes
// inside the program.
//
// What the parser gives, once and for all:
// - Texts (header values, names, file names, text bodies) are always valid UTF-8. Encoded words and
//   RFC 2231 parameters are decoded (each encoded word on its own, a padded base64 word included);
//   raw 8-bit header bytes are read as UTF-8 when they are valid UTF-8 and as Windows-1252 (a
//   superset of Latin-1) otherwise.
// - When a header occurs more than once, the last occurrence is the one read (subject, addresses,
//   date, identifiers, and each part's Content-Type, Content-Disposition and Content-ID).
// - Message identifiers (Message-ID, In-Reply-To, References) come without angle brackets. A header
//   that holds ids in angle brackets gives those (text outside them and comments are ignored); one
//   without any gives its bare words. `message_id` is the last id of the last Message-ID header.
// - Address lists are flattened: group names are dropped and their members listed in place. Names
//   and addresses are trimmed of white space; an entry whose name and address are both empty is
//   left out. A list that is not valid address syntax still gives what can be read: "Foo Bar" gives
//   a mailbox named "Foo Bar" with an empty address.
// - Bytes that are not a message (empty input, no header field at the start, nothing GMime accepts)
//   give no ParsedMessage. A leading mbox "From " line is skipped. A line of the header section that
//   is neither a header field nor a continuation ends the headers: it and the rest are the body.
// - Header fields, parts, nesting and addresses past their ceilings in content/limits.hpp are left
//   out before GMime reads the message (a part from its boundary line to the next); the message
//   is read from what is kept, and one log line says what went. The address fields together give
//   at most kMaxAddresses mailboxes (From, Sender and Reply-To first), each id field at most
//   kMaxMessageIds ids, the top-level headers and the parts' headers each at most kMaxHeaderFields,
//   and the body and attachment lists name each part at most once: a reader's answer past these
//   is no honest one (reader/wire.hpp).
//
// Which part goes into which list (the message's MIME tree is walked depth first, in order):
// - multipart/* is a container whose children are walked, at most content_limits::kMaxMimeDepth
//   levels deep (deeper containers are left out whole). A multipart whose boundary is missing, so
//   that no child can be found, gives its text as one text/plain body part.
// - An attached message (message/rfc822 or message/global, also when transfer-encoded) is one
//   attachment with `is_message` set; its `content` is the nested message's bytes, which
//   parse_message reads in turn. It is never walked into.
// - A leaf is a body part when all of these hold: its disposition is not "attachment"; its type is
//   text/plain or text/html (a part without Content-Type counts as text/plain); and it is the first
//   child of its container, or the container is not multipart/related and the part has no file
//   name. A Content-Type that does not parse ("text", "") counts as text/plain in the charset it
//   names. Every other leaf is an attachment: other types (text/calendar, PDF, ...), explicit
//   attachments, a text part with a file name that is not first ("inline" with a file name reads as
//   a file), and the non-root parts of multipart/related.
// - Pictures, audio and video are attachments even when inline, so that what the HTML does not show
//   stays reachable; the display leaves out those that the HTML shows by "cid:".
// - Inside multipart/alternative a text/plain body part goes to `text_body` and a text/html one to
//   `html_body`; when one alternative yields only one of the two kinds, its parts go to both lists.
//   Deeper inside an alternative (alternative > related > html), a text/plain body part closes the
//   html list for the rest of that branch and a text/html one closes the text list; a body part
//   that finds its lists closed is listed as an attachment, so nothing is dropped.
// - Everywhere else a body part goes to both lists, in order: plain text that follows an attachment
//   in multipart/mixed is body text too.
// So `html_body` may hold plain-text parts and `text_body` HTML parts; readers check `kind`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs {

// One address of a parsed or typed address list; `name` is empty when there is none.
struct Mailbox {
  std::string name;
  std::string addr;
  bool operator==(const Mailbox&) const = default;
};

struct MimeHeader {
  std::string name;   // as written
  std::string value;  // unfolded, encoded words decoded
};

enum class BodyKind { Text, Html, Other };

// What a reader process could not read of a message (reader/pool.hpp): nothing, its HTML (shown
// and searched as the text of a linear tag-stripping reading instead), or the message itself
// (then a ParsedMessage holds only a linear reading of its header section, and no parts). Stored
// with the message, so later reads do not try again.
enum class ReadFailure : std::uint8_t { None = 0, Html = 1, Message = 2 };

struct MimePart {
  std::size_t index = 0;            // position in ParsedMessage::parts
  std::vector<MimeHeader> headers;  // this part's own headers, in order
  // The lower-case type/subtype of the last Content-Type header as written (the type alone when it
  // has no "/"); "application/octet-stream" when there is none. This is `part_content_type`.
  std::string mime;
  // The type the parser acted on, lower case (defaults applied: no Content-Type, or one that does
  // not parse, reads as text/plain).
  std::string media_type;
  std::string charset;      // the charset parameter as written; empty when none
  std::string disposition;  // lower-case disposition value ("inline", "attachment"); empty when none
  // The "filename" parameter of the disposition, else the "name" parameter of the type; decoded but
  // not cleaned (attachment_file_name cleans it). Empty when there is none.
  std::string file_name;
  // The last Content-ID, trimmed, every leading and trailing "<" and ">" removed.
  std::optional<std::string> content_id;
  BodyKind kind = BodyKind::Other;  // text/plain → text, text/html → html
  bool is_message = false;          // an attached message; `content` is its raw bytes
  std::string content;              // the decoded content (transfer encoding undone)
  // For text/plain and text/html parts: `content` converted from its charset to UTF-8 (undeclared or
  // unknown charsets: UTF-8 when valid, else Windows-1252; HTML may declare it in a <meta> tag).
  std::string text;

  std::size_t size() const { return content.size(); }
};

struct ParsedMessage {
  std::vector<MimeHeader> headers;  // the top-level headers, in order
  std::optional<std::string> subject;
  std::vector<Mailbox> from, to, cc, bcc, reply_to, sender;
  std::optional<std::int64_t> date;       // Unix seconds; none when missing or unreadable
  std::optional<std::string> message_id;  // without angle brackets
  std::vector<std::string> in_reply_to;   // ids in order, without angle brackets
  std::vector<std::string> references;    // ids in order, without angle brackets
  std::vector<MimePart> parts;            // every leaf and attached message, depth first
  // Positions in `parts`, in message order.
  std::vector<std::size_t> html_body, text_body, attachments;
  ReadFailure read_failure = ReadFailure::None;

  // The value of the last header with this name (ASCII case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The attachment at position `n` of `attachments` (REQUIRES: n < attachments.size()).
  const MimePart& attachment(std::size_t n) const { return parts[attachments[n]]; }
};

// The parsed message, or nothing for bytes that are not a message (see above), read by a reader
// process. When the reader fails on it (it crashed, ran past its deadline or its memory), the
// message as far as a linear reading of its header section gives it, with `read_failure` set to
// Message. Never throws for bad input; std::bad_alloc may pass through.
std::optional<ParsedMessage> parse_message(std::string_view raw);

// The Message-ID that parse_message(raw) would give, reading only the header section. Nothing for
// bytes that are not a message, a missing header, or one that yields no id. Works on a bare header
// section too (an IMAP header fetch). A reader reads it; when that fails, the linear reading does.
std::optional<std::string> read_message_id(std::string_view raw);

// The ids of one Message-ID, In-Reply-To or References header value, in order, without brackets;
// past content_limits::kMaxMessageIds, the first and the latest.
std::vector<std::string> parse_message_ids(std::string_view value);

// The part's file name, cleaned of control and bidirectional characters and trimmed; when nothing is
// left, a made-up one from `index` (counted from 0): "message-{n}.eml" for an attached message,
// else "attachment-{n}.{subtype}" with n = index + 1. Never empty.
std::string attachment_file_name(const MimePart& part, std::uint64_t index);

// The part's MIME type as text (`MimePart::mime`); never empty.
std::string part_content_type(const MimePart& part);

// A readable plain-text rendering of HTML: script, style and head dropped, block ends and <br> as
// line breaks, at most one empty line in a row from them, links as their text, character references
// decoded, no leading or trailing white space. White space collapses except where <pre> or a style's
// white-space (pre, pre-wrap, pre-line) keeps it; kept line breaks all count. Each line inside a
// <blockquote> starts with "> " per level ("> > " two deep). At most `max_bytes` long (cut on a
// character boundary): the text past them is never built. A reader builds it; when that fails,
// the text of a linear tag-stripping reading, and `failed` (when given) is set.
std::string html_to_text(std::string_view html, size_t max_bytes = SIZE_MAX, bool* failed = nullptr);

}  // namespace qs
