// The session map `remote_sessions`: opening, extending, checking, refreshing and ending the
// sessions of signed-in computers. At most 64 sessions; one lapses after 12 hours without a
// request or once it holds no account. Each call takes the map's lock alone and releases it
// before returning; none does input or output under it. Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "remote/remote_state.hpp"

namespace qs {

using SessionMap = std::unordered_map<std::string, RemoteSession>;

inline constexpr std::size_t kMaxSessions = 64;
inline constexpr std::chrono::seconds kSessionIdleLimit{43200};
inline constexpr std::size_t kDeviceIdChars = 64;
inline constexpr std::size_t kDeviceNameChars = 80;

struct OpenedSession {
  std::optional<std::string> token;  // none when an existing session was extended
  std::vector<std::int64_t> accounts;
};

// Extends the session that `extend_token` names, when it is in the map (liveness is the caller's
// test), or opens a new one, purging lapsed sessions and evicting the least recently used one at
// 64. `device_id` is stored as given (the request reader cut it); the name is cleaned here.
// Throws InternalFault when the random source fails.
OpenedSession open_session(Guarded<SessionMap>& sessions, const std::optional<std::string>& extend_token,
                           const std::vector<std::int64_t>& account_ids, const std::string& device_id,
                           const std::string& device_name, const std::string& peer);

// Whether `token` names a session, live or lapsed; neither refreshes nor removes.
bool session_exists(Guarded<SessionMap>& sessions, const std::string& token);

// The accounts of the live session that `token` names; neither refreshes nor removes.
std::optional<std::vector<std::int64_t>> session_accounts(Guarded<SessionMap>& sessions, const std::string& token);

// The session check of routes that act for a session. A live session gets last_active = now and
// `use` runs on it under the lock; a lapsed one is removed, and `lapsed` (when given) sees it
// first. Returns true when the session was live.
bool touch_session(Guarded<SessionMap>& sessions, const std::string& token,
                   const std::function<void(RemoteSession&)>& use,
                   const std::function<void(const RemoteSession&)>& lapsed = {});

std::optional<RemoteSession> remove_session(Guarded<SessionMap>& sessions, const std::string& hash);

// REQUIRES: the caller holds the map's lock.
void purge_sessions(SessionMap& map, Instant now);
bool session_is_live(const RemoteSession& s, Instant now);

// The device name as a session keeps it: control characters removed, then 80 characters.
std::string clean_device_name(const std::string& name);

}  // namespace qs
