// Percent-encoding with a caller's set of kept characters. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qs {

// Every byte as it is when it is an ASCII letter or digit or one of `also_kept`, else "%XX"
// (upper-case hex).
std::string percent_encode(std::string_view bytes, std::string_view also_kept);

}  // namespace qs
