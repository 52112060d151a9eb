#include "remote/sessions.hpp"

#include <algorithm>

#include "remote/tokens.hpp"
#include "util/text.hpp"

namespace qs {

bool session_is_live(const RemoteSession& s, Instant now) {
  auto idle = now > s.last_active ? now - s.last_active : Instant::duration::zero();
  return idle <= kSessionIdleLimit && !s.accounts.empty();
}

void purge_sessions(SessionMap& map, Instant now) {
  std::erase_if(map, [now](const auto& entry) { return !session_is_live(entry.second, now); });
}

std::string clean_device_name(const std::string& name) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < name.size() && kept < kDeviceNameChars;) {
    char32_t c = next_code_point(name, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    append_utf8(out, c);
    ++kept;
  }
  return out;
}

OpenedSession open_session(Guarded<SessionMap>& sessions, const std::optional<std::string>& extend_token,
                           const std::vector<std::int64_t>& account_ids, const std::string& device_id,
                           const std::string& device_name, const std::string& peer) {
  // Token and name are made before the lock: nothing slow runs under it.
  std::string name = clean_device_name(device_name);
  std::string token = new_token();
  std::string hash = token_hash(token);
  std::optional<std::string> extend_hash;
  if (extend_token) extend_hash = token_hash(*extend_token);

  auto map = sessions.lock();
  Instant now = monotonic_now();
  if (extend_hash) {
    if (auto it = map->find(*extend_hash); it != map->end()) {
      RemoteSession& s = it->second;
      for (std::int64_t id : account_ids) {
        if (std::find(s.accounts.begin(), s.accounts.end(), id) == s.accounts.end()) s.accounts.push_back(id);
      }
      s.last_active = now;
      return {std::nullopt, s.accounts};
    }
  }
  purge_sessions(*map, now);
  if (map->size() >= kMaxSessions) {
    auto oldest = std::min_element(map->begin(), map->end(), [](const auto& a, const auto& b) {
      return a.second.last_active < b.second.last_active;
    });
    map->erase(oldest);
  }
  RemoteSession s;
  s.id = hash.substr(0, 16);
  s.accounts = account_ids;
  s.device_id = device_id;
  s.device_name = std::move(name);
  s.peer = peer;
  s.last_active = now;
  (*map)[hash] = std::move(s);
  return {std::move(token), account_ids};
}

bool session_exists(Guarded<SessionMap>& sessions, const std::string& token) {
  std::string hash = token_hash(token);
  return sessions.lock()->contains(hash);
}

std::optional<std::vector<std::int64_t>> session_accounts(Guarded<SessionMap>& sessions, const std::string& token) {
  std::string hash = token_hash(token);
  auto map = sessions.lock();
  auto it = map->find(hash);
  if (it == map->end() || !session_is_live(it->second, monotonic_now())) return std::nullopt;
  return it->second.accounts;
}

bool touch_session(Guarded<SessionMap>& sessions, const std::string& token,
                   const std::function<void(RemoteSession&)>& use,
                   const std::function<void(const RemoteSession&)>& lapsed) {
  std::string hash = token_hash(token);
  auto map = sessions.lock();
  auto it = map->find(hash);
  if (it == map->end()) return false;
  Instant now = monotonic_now();
  if (!session_is_live(it->second, now)) {
    if (lapsed) lapsed(it->second);
    map->erase(it);
    return false;
  }
  it->second.last_active = now;
  if (use) use(it->second);
  return true;
}

std::optional<RemoteSession> remove_session(Guarded<SessionMap>& sessions, const std::string& hash) {
  auto map = sessions.lock();
  auto it = map->find(hash);
  if (it == map->end()) return std::nullopt;
  RemoteSession s = std::move(it->second);
  map->erase(it);
  return s;
}

}  // namespace qs
