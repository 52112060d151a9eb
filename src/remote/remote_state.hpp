// The remote access server's members of the shared application state, each behind its own lock,
// made empty with AppState and never replaced while the program runs.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/guarded.hpp"

namespace qs {

class RemoteServer;  // the running HTTPS server's handle

// One signed-in computer.
struct RemoteSession {
  std::string id;  // the first 16 characters of the token hash
  std::vector<std::int64_t> accounts;
  std::string device_id;
  std::string device_name;
  std::string peer;
  std::int64_t last_active = 0;
  std::vector<std::string> uploads;
  std::int64_t uploaded = 0;
};

struct SignInAttempt {
  std::uint32_t failures = 0;
  std::int64_t locked_until = 0;
  std::int64_t last_failure = 0;
};

struct SignInFailure {
  std::int64_t at = 0;
  std::string ip;
  std::string email;
};

struct RemoteState {
  Guarded<std::shared_ptr<RemoteServer>> remote_server;
  Guarded<std::optional<std::string>> remote_error;
  Guarded<std::map<std::string, RemoteSession>> remote_sessions;  // by token hash
  Guarded<std::map<std::string, SignInAttempt>> sign_in_attempts;  // "ip:…" or "acct:…"
  Guarded<std::deque<SignInFailure>> sign_in_log;
};

}  // namespace qs
