// The invoke key: 16 random bytes written as 20 characters of Z85. Only the scripts injected into
// our own pages know it, and the shell accepts only calls that carry it. Memory only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qs {

std::string z85_encode(const std::array<std::uint8_t, 16>& bytes);
std::string make_invoke_key();

}  // namespace qs
