// Reading the recipient fields of a compose window ("Ann <ann@example.org>, bob@example.org; ...")
// into mailboxes, forgiving by design (what cannot be read is left out, never reported), and the
// display text of an address list. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "content/mime.hpp"

namespace qs {

// Entries are cut at "," ";" and line feeds outside double quotes and angle brackets (control
// characters dropped); each entry is read as `name <addr>` or as a bare address. One mailbox per
// readable entry, in input order, duplicates kept; addresses are kept as written.
std::vector<Mailbox> parse_address_list(std::string_view text);

// "Name <addr>" entries joined by ", "; a bare address when the name is empty or equals it; names
// holding a comma, a double quote or "<" quoted, their double quotes turned into apostrophes.
std::string format_address_list(const std::vector<Mailbox>& list);

}  // namespace qs
