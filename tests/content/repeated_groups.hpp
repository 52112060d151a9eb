// Random input for the tests that run a model against the library it models: groups of one to
// six tokens, each repeated, a few groups after one another, so that whatever a token does to the
// library builds up. Seeds and counts come from the environment for long runs by hand.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qs::test {

inline std::string repeated_groups(std::mt19937_64& rng, const std::vector<std::string_view>& vocabulary,
                                   size_t min_repeats) {
  auto below = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::string out;
  const size_t groups = 1 + below(3);
  for (size_t g = 0; g < groups; ++g) {
    std::string group;
    const size_t tokens = 1 + below(6);
    for (size_t t = 0; t < tokens; ++t) group += vocabulary[below(vocabulary.size())];
    const size_t repeats = min_repeats + below(40);
    for (size_t r = 0; r < repeats; ++r) out += group;
  }
  return out;
}

inline uint64_t from_environment(const char* name, uint64_t otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : otherwise;
}

}  // namespace qs::test
