// Building IMAP command text: the quoting of text arguments and the check that no value can end
// the command line early. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qs::imap {

// `value` as an IMAP quoted string: backslash and double quote escaped, the whole in double
// quotes. A value holding CR or LF throws ImapError (Kind::Input) with
// "Invalid character in input: '\r'" (or '\n'); nothing is sent.
std::string quote(std::string_view value);

// Throws the same error when `text` holds CR or LF anywhere (checked on every command line).
void check_line(std::string_view text);

// A LIST pattern: sent bare when it is made of atom characters and wildcards ("*", "%", "INBOX.*"),
// quoted otherwise.
std::string list_pattern(std::string_view pattern);

// "(\Seen \Flagged)"; "()" for none.
std::string flag_list(const std::vector<std::string>& flags);

}  // namespace qs::imap
