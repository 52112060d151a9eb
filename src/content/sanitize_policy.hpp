// The sanitiser's fixed vocabulary: allowed elements, attributes and URL schemes, the elements
// dropped with everything inside them, and the void elements of the serialiser.
// Constant tables; any thread.
#pragma once

#include <string_view>

namespace qs {

// The allowed tag's name in static storage, or empty when `tag` (a lower-case HTML name) is
// not allowed. `style` is allowed in display mode only.
std::string_view allowed_tag_name(std::string_view tag, bool compose_mode);
// Elements removed together with their content (script; style in compose mode).
bool is_removed_with_content(std::string_view tag, bool compose_mode);
// A generic attribute or one allowed for this tag.
bool is_allowed_attribute(std::string_view tag, std::string_view attribute);
bool is_url_attribute(std::string_view attribute);
bool is_allowed_scheme(std::string_view scheme);
// Elements serialised without children or end tag.
bool is_void_element(std::string_view tag);

inline constexpr std::string_view kLinkRel = "noopener noreferrer";

}  // namespace qs
