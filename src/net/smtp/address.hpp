// What the SMTP client accepts as an envelope address, whether a server name is this computer,
// and the name the client greets a server with. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qs::smtp {

// An address the client will put into MAIL FROM or RCPT TO: valid UTF-8 without control characters
// or white space; a local part that is a dot-atom (ASCII atext, or any non-ASCII character) or a
// quoted string; "@"; a domain of dot-separated labels (letters, digits, hyphens not at either end
// of a label, or non-ASCII characters; at most 63 bytes each) or an address literal "[127.0.0.1]" /
// "[IPv6:::1]".
bool is_valid_address(std::string_view address);

// True for "localhost" in any letter case and for loopback addresses (127.0.0.0/8, ::1), after
// trimming white space and removing every leading "[" and trailing "]". "localhost." and the
// IPv4-mapped form of a loopback address are not local.
bool is_local_host(std::string_view host);

// This computer's host name when it reads as a domain name (letters, digits, hyphens and dots),
// else the address literal "[127.0.0.1]".
std::string hello_name();
// The rule of hello_name() for a given host name (tests).
std::string hello_name_for(std::string_view host_name);

}  // namespace qs::smtp
