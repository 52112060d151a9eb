// Session and device tokens: 32 random bytes in URL-safe base64 without padding (43 characters).
// The server keeps only a token's hash, the lower-case hex SHA-256 of its text. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qs {

// Throws InternalFault "system random numbers" when the random source fails.
std::string new_token();
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
std::string token_hash(std::string_view token);

}  // namespace qs
