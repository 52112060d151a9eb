// The small values derived from a message that the store, sync and compose share: the preview of a
// message list row, the first In-Reply-To id, and the IMAP flags a stored message is uploaded with.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/mime.hpp"

namespace qs {

// The preview of a message list row: the first lines of the body that are neither blank nor quoted
// (">"), white-space runs collapsed, at most 200 characters.
std::string make_preview(std::string_view body);

// The first In-Reply-To identifier.
std::optional<std::string> first_in_reply_to(const ParsedMessage& msg);

// "\Seen" and "\Flagged" as they apply; answered and draft are not carried.
std::vector<std::string> imap_flags_for(bool seen, bool flagged);

}  // namespace qs
