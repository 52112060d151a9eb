#include "remote/sign_in_limits.hpp"

#include <algorithm>

#include "content/unicode_lower.hpp"
#include "util/text.hpp"

namespace qs {

std::chrono::seconds lock_length(std::uint32_t failures) {
  std::uint32_t doublings = std::min<std::uint32_t>(failures - kFailuresBeforeLock, 10);
  return std::chrono::seconds(std::min<std::int64_t>(900, std::int64_t{30} << doublings));
}

Lockout lockout_remaining(Guarded<AttemptMap>& attempts, const std::vector<std::string>& keys) {
  auto map = attempts.lock();
  Instant now = monotonic_now();
  Lockout out;
  for (const std::string& key : keys) {
    auto it = map->find(key);
    if (it == map->end() || !it->second.locked_until || *it->second.locked_until <= now) continue;
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(*it->second.locked_until - now).count();
    out.locked = true;
    out.seconds = std::max<std::int64_t>(out.seconds, std::max<std::int64_t>(secs, 1));
  }
  return out;
}

void record_sign_in_failure(Guarded<AttemptMap>& attempts, const std::vector<std::string>& keys) {
  auto map = attempts.lock();
  for (const std::string& key : keys) {
    SignInAttempt& a = (*map)[key];
    ++a.failures;
    if (a.failures >= kFailuresBeforeLock) a.locked_until = monotonic_now() + lock_length(a.failures);
  }
  if (map->size() > kAttemptPurgeAbove) {
    Instant now = monotonic_now();
    std::erase_if(*map, [now](const auto& e) { return !e.second.locked_until || *e.second.locked_until <= now; });
  }
}

void clear_sign_in_failures(Guarded<AttemptMap>& attempts, const std::vector<std::string>& keys) {
  auto map = attempts.lock();
  for (const std::string& key : keys) map->erase(key);
}

void log_sign_in_attempt(Guarded<std::deque<Failure>>& log, const std::string& addr, const std::string& email) {
  Failure f{unix_now(), addr, truncate_chars(email, kLoggedEmailChars)};
  auto q = log.lock();
  q->push_front(std::move(f));
  while (q->size() > kSignInLogSize) q->pop_back();
}

std::string address_key(const std::string& addr) { return "ip:" + addr; }

std::string email_key_text(const std::string& typed_email) { return lower_unicode(trim_unicode(typed_email)); }

}  // namespace qs
