// The draft stash's commands: hand an unsent draft from one window to another (shell/draft_stash.hpp
// keeps the entries).
#include "commands/bodies.hpp"
#include "mail/outgoing.hpp"
#include "util/json_write.hpp"

namespace qs::commands {

std::string stash_put(Invocation& in) {
  AppStatePtr state = in.state();
  nlohmann::json value = json::to_nlohmann(in.any("value"));
  std::string key = uuid_hex();  // a new version-4 UUID, 32 hex digits
  state->draft_stash.lock()->put(key, std::move(value));
  return json::json_string(key);
}

std::string stash_take(Invocation& in) {
  AppStatePtr state = in.state();
  std::string key = in.string("key");
  std::optional<nlohmann::json> value = state->draft_stash.lock()->take(key);
  return json::write_compact(value.value_or(nullptr));
}

}  // namespace qs::commands
