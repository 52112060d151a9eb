// Sign-in limits and the sign-in log, kept in memory only. Every key ("ip:" + address, "acct:" +
// trimmed lower-cased e-mail) counts failed sign-ins; from the fifth on it is locked for
// 30 s doubling per failure up to 15 minutes. The log keeps the newest 20 failures, newest first.
// Each call takes its own lock alone (the sign-in jobs call them inside the database lock). Any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "remote/remote_state.hpp"

namespace qs {

using AttemptMap = std::unordered_map<std::string, SignInAttempt>;

inline constexpr std::uint32_t kFailuresBeforeLock = 5;
inline constexpr std::size_t kAttemptPurgeAbove = 10000;
inline constexpr std::size_t kSignInLogSize = 20;
inline constexpr std::size_t kLoggedEmailChars = 320;
inline constexpr std::string_view kRememberedComputer = "(remembered computer)";

// min(900, 30 × 2^min(n − 5, 10)) seconds for the n-th failure (n ≥ 5).
std::chrono::seconds lock_length(std::uint32_t failures);

struct Lockout {
  bool locked = false;
  std::int64_t seconds = 0;  // at least 1 when locked
};
Lockout lockout_remaining(Guarded<AttemptMap>& attempts, const std::vector<std::string>& keys);
void record_sign_in_failure(Guarded<AttemptMap>& attempts, const std::vector<std::string>& keys);
void clear_sign_in_failures(Guarded<AttemptMap>& attempts, const std::vector<std::string>& keys);
void log_sign_in_attempt(Guarded<std::deque<Failure>>& log, const std::string& addr, const std::string& email);

// "ip:" + the address text; "acct:" + the e-mail trimmed of white space and lower-cased.
std::string address_key(const std::string& addr);
std::string email_key_text(const std::string& typed_email);

}  // namespace qs
