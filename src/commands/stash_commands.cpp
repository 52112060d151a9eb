// The draft stash: hands an unsent draft from one window to another. At most 16 entries are kept;
// a value that arrives while 16 are there empties the stash first. Memory only.
#include "commands/bodies.hpp"
#include "store/sealed.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"

namespace qs::commands {

namespace {

constexpr std::size_t kStashLimit = 16;

// A new version-4 UUID as its 32 lower-case hex digits, without hyphens.
std::string new_stash_key() {
  auto b = random_array<16>();
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return to_hex(b.data(), b.size());
}

}  // namespace

std::string stash_put(Invocation& in) {
  AppStatePtr state = in.state();
  nlohmann::json value = json::to_nlohmann(in.any("value"));
  std::string key = new_stash_key();
  {
    auto stash = state->draft_stash.lock();
    if (stash->size() >= kStashLimit) stash->clear();
    (*stash)[key] = std::move(value);
  }
  return json::json_string(key);
}

std::string stash_take(Invocation& in) {
  AppStatePtr state = in.state();
  std::string key = in.string("key");
  nlohmann::json value;  // null when nothing was stored under the key
  {
    auto stash = state->draft_stash.lock();
    auto it = stash->find(key);
    if (it != stash->end()) {
      value = std::move(it->second);
      stash->erase(it);
    }
  }
  return json::write_compact(value);
}

}  // namespace qs::commands
