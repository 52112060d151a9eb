// The program's random source: the system's random generator (getrandom), for keys, nonces, salts,
// MIME boundaries and ids. Any thread, any number at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qs {

// Internal fault: a sound system always has random numbers.
inline constexpr const char* kFaultRandom = "system random numbers";

// Fills the buffer from the system's random generator. Its failure is the internal fault
// kFaultRandom.
void fill_random(std::span<std::uint8_t> out);
template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> a;
  fill_random(a);
  return a;
}

}  // namespace qs
