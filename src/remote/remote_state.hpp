// The remote access server's members of the shared application state, each behind its own lock,
// made empty with AppState and never replaced while the program runs. Lock order where two are
// held: the main database connection first, then `remote_server`, then `remote_error`; the
// session map, the attempt map and the sign-in log are each taken alone, inside the database lock
// where both are needed.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "remote/clock.hpp"
#include "util/guarded.hpp"

namespace qs {

class RemoteServer;  // the running HTTPS server (remote/server.hpp)

// One signed-in computer, kept under the hash of its token.
struct RemoteSession {
  std::string id;                      // the first 16 characters of the token hash; names its staging folder
  std::vector<std::int64_t> accounts;  // in the order added, no repeats; the request scope
  std::string device_id;               // as cut when the request was read (64 characters)
  std::string device_name;             // control characters removed, then 80 characters
  std::string peer;                    // the address that opened it, as text, no port
  Instant last_active{};
  std::set<std::filesystem::path> uploads;  // staged files this session may attach
  std::uint64_t uploaded = 0;               // bytes staged so far
};

struct SignInAttempt {
  std::uint32_t failures = 0;
  std::optional<Instant> locked_until;
};

// One entry of the sign-in log.
struct Failure {
  std::int64_t at = 0;  // Unix seconds
  std::string addr;
  std::string email;  // trimmed and lower-cased, or "(remembered computer)"
};

struct RemoteState {
  // Serialises starting, stopping and replacing the certificate; taken before any lock below.
  std::mutex lifecycle;
  Guarded<std::shared_ptr<RemoteServer>> remote_server;
  Guarded<std::optional<std::string>> remote_error;
  Guarded<std::unordered_map<std::string, RemoteSession>> remote_sessions;   // by token hash
  Guarded<std::unordered_map<std::string, SignInAttempt>> sign_in_attempts;  // "ip:…" or "acct:…"
  Guarded<std::deque<Failure>> sign_in_log;                                  // newest first, at most 20
};

}  // namespace qs
