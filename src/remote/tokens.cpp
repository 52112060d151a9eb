#include "remote/tokens.hpp"

#include <openssl/sha.h>

#include "store/sealed.hpp"
#include "util/text.hpp"

namespace qs {

std::string new_token() {
  auto bytes = random_array<32>();
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  std::array<std::uint8_t, 32> out;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::string token_hash(std::string_view token) {
  auto d = sha256(token);
  return to_hex(d.data(), d.size());
}

}  // namespace qs
