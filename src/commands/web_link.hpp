// The rule a link must pass before it is handed to the user's browser: http or https (any case),
// at most 8,192 bytes, and no control character, space or other Unicode white space anywhere.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace qs {

inline constexpr std::size_t kMaxWebLinkBytes = 8192;

bool is_web_link(std::string_view url);

}  // namespace qs
