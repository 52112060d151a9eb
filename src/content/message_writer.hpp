// Writes an outgoing message: the header fields in their fixed order, then MIME-Version and a body
// that is always a multipart/alternative of the text and the HTML (utf-8, quoted-printable), placed
// first inside a multipart/mixed when there are inline pictures or attachments (base64 parts).
// Every value goes through the encoders of mime_encode.hpp. Lines end in CR LF.
// Pure apart from drawing random boundaries; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/mime.hpp"

namespace qs {

// A picture taken out of the HTML, sent as an inline part.
struct InlineImage {
  std::string mime;  // "image/..." exactly as the data address had it
  std::string cid;   // without angle brackets
  std::string data;  // the decoded bytes
};

// One attached file.
struct OutgoingAttachment {
  std::string mime;
  std::string name;
  std::string data;
};

struct MessageParts {
  std::string from_addr;
  std::optional<std::string> from_name;  // none: the From header is the bare address
  std::string subject;
  std::string message_id;  // without angle brackets
  std::int64_t date = 0;   // Unix seconds
  std::vector<Mailbox> to, cc, bcc;
  std::optional<std::string> in_reply_to;  // as the draft has it
  std::optional<std::string> references;   // as the draft has it, ids separated by white space
  std::string text_body;
  std::string html_body;  // already inside its <html><body> wrapper
  std::vector<InlineImage> images;
  std::vector<OutgoingAttachment> attachments;
};

// From, Subject, Message-ID, Date, X-Mailer, To, Cc, Bcc (only with `include_bcc`), In-Reply-To,
// References; empty lists and blank identifiers are left out, and so is an identifier too long for
// one header line (it cannot be folded).
std::string message_headers(const MessageParts& parts, bool include_bcc);
// "MIME-Version: 1.0", the body's own header fields, the blank line and the body.
std::string message_body(const MessageParts& parts);
// The whole message: message_headers + message_body.
std::string assemble_message(const MessageParts& parts, bool include_bcc);

// "<" + the id without control characters, surrounding white space, and leading and trailing
// angle brackets + ">" ("<>" when nothing is left).
std::string bracketed_message_id(std::string_view id);

}  // namespace qs
