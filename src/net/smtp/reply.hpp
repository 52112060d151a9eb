// Reading SMTP replies: one reply is one or more lines "250-..." ending with "250 ..." (or a bare
// "250"), all with the same three-digit code. Also the extensions an EHLO reply announces.
// Functions on a stream run on the stream's owner thread; the rest are pure.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/tls_stream.hpp"

namespace qs::smtp {

// A reply longer than this many lines, or with a line longer than kMaxReplyLine, is not read.
inline constexpr size_t kMaxReplyLines = 512;
inline constexpr size_t kMaxReplyLine = 8 * 1024;

struct Reply {
  int code = 0;
  std::vector<std::string> lines;  // the text after each line's code, without CR LF

  // The lines' texts joined by a blank, control characters dropped, invalid UTF-8 replaced: the
  // cause shown to the user.
  std::string text() const;
};

// Reads one whole reply. An unreadable reply throws SmtpError (Kind::Response); the stream's own
// failures pass through as net::NetError.
Reply read_reply(net::TlsStream& stream);

// Parses one reply line (without its LF); false when it is not of the form "ddd", "ddd text" or
// "ddd-text". `last` tells whether it ends the reply.
bool parse_reply_line(std::string_view line, int& code, std::string& text, bool& last);

// The extensions of an EHLO reply: upper-case keyword -> its parameters as written. The first line
// (the server's greeting text) is not an extension. "AUTH=PLAIN LOGIN" counts as AUTH as well.
std::map<std::string, std::string> parse_extensions(const Reply& ehlo);

// The SASL mechanisms of the AUTH extension, upper case, in the server's order.
std::vector<std::string> auth_mechanisms(const std::map<std::string, std::string>& extensions);

}  // namespace qs::smtp
