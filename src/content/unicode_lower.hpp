// Full Unicode lower-casing, the same on every computer: it never follows the process locale (a
// Turkish locale must not turn "I" into a dotless i when addresses and subject prefixes are
// compared). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qs {

// Each character's lower-case mapping, with the two context rules of full case mapping: "İ"
// (U+0130) becomes "i" and a combining dot above, and a capital sigma that ends a word becomes
// the final sigma. Bytes that are not valid UTF-8 become U+FFFD.
std::string lower_unicode(std::string_view text);

}  // namespace qs
