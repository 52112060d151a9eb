// Sessions and tokens, sign-in limits and the log, the network filter and the settings, with the
// monotonic clock moved forward instead of waiting.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>
#include <regex>

#include "remote/lan_filter.hpp"
#include "remote/server.hpp"
#include "remote/sessions.hpp"
#include "remote/sign_in_limits.hpp"
#include "remote/tokens.hpp"
#include "store/db_fixture.hpp"
#include "store/settings.hpp"

namespace qs {
namespace {

using namespace std::chrono_literals;

void advance(std::chrono::nanoseconds by) { advance_monotonic_clock_for_tests(by); }

TEST(Tokens, FormAndHash) {
  std::string t = new_token();
  EXPECT_EQ(t.size(), 43u);
  EXPECT_TRUE(std::regex_match(t, std::regex("[A-Za-z0-9_-]{43}")));
  EXPECT_NE(t, new_token());
  EXPECT_EQ(token_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sessions, OpenExtendTouch) {
  Guarded<SessionMap> sessions;
  OpenedSession a = open_session(sessions, std::nullopt, {7}, "dev", "Laptop", "10.0.0.2");
  ASSERT_TRUE(a.token);
  EXPECT_EQ(sessions.lock()->begin()->second.id, token_hash(*a.token).substr(0, 16));
  // Extending adds new ids at the end and keeps one of each.
  OpenedSession b = open_session(sessions, a.token, {9}, "other", "Other", "10.0.0.3");
  EXPECT_FALSE(b.token);
  EXPECT_EQ(b.accounts, (std::vector<std::int64_t>{7, 9}));
  EXPECT_EQ(open_session(sessions, a.token, {7}, "d", "n", "p").accounts, (std::vector<std::int64_t>{7, 9}));
  EXPECT_EQ(sessions.lock()->begin()->second.device_id, "dev");

  // Just under 12 hours idle is still live (the clock runs on while the test does, so the margin is
  // 50 ms); a moment over is not, and the check removes it.
  auto idle_for = [&](std::chrono::nanoseconds d) {
    sessions.lock()->begin()->second.last_active = monotonic_now() - d;
  };
  idle_for(43200s - 50ms);
  EXPECT_TRUE(session_accounts(sessions, *a.token));
  idle_for(43200s + 1ms);
  EXPECT_FALSE(session_accounts(sessions, *a.token));
  EXPECT_EQ(sessions.lock()->size(), 1u);
  EXPECT_FALSE(touch_session(sessions, *a.token, {}));
  EXPECT_TRUE(sessions.lock()->empty());
}

TEST(Sessions, TouchKeepsAlive) {
  Guarded<SessionMap> sessions;
  auto s = open_session(sessions, std::nullopt, {1}, "d", "n", "p");
  advance(43140s);
  EXPECT_TRUE(touch_session(sessions, *s.token, {}));
  advance(43140s);
  EXPECT_TRUE(session_accounts(sessions, *s.token));
}

TEST(Sessions, EvictsLeastRecentlyUsedAtSixtyFour) {
  Guarded<SessionMap> sessions;
  std::vector<std::string> tokens;
  for (int i = 0; i < 64; ++i) {
    tokens.push_back(*open_session(sessions, std::nullopt, {1}, "d", "n", "p").token);
    advance(1ms);
  }
  EXPECT_TRUE(touch_session(sessions, tokens[0], {}));  // now the second is the oldest
  open_session(sessions, std::nullopt, {1}, "d", "n", "p");
  EXPECT_EQ(sessions.lock()->size(), 64u);
  EXPECT_TRUE(session_accounts(sessions, tokens[0]));
  EXPECT_FALSE(session_accounts(sessions, tokens[1]));
  // Lapsed sessions go first: none of the live ones is evicted.
  advance(43201s);
  auto fresh = *open_session(sessions, std::nullopt, {1}, "d", "n", "p").token;
  EXPECT_EQ(sessions.lock()->size(), 1u);
  EXPECT_TRUE(session_accounts(sessions, fresh));
}

TEST(Sessions, DeviceNameCleaning) {
  const std::pair<std::string, std::string> cases[] = {
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(70, 'b') + std::string(10, '\t') + std::string(10, '\n'), std::string(70, 'b')},
      {"a\u0085b\u00A0c\u007Fd", "ab\u00A0cd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_device_name(in), out);
}

TEST(SignInLimits, GrowingWaits) {
  Guarded<AttemptMap> attempts;
  const std::vector<std::string> key{"ip:10.9.9.9"};
  for (int i = 0; i < 4; ++i) record_sign_in_failure(attempts, key);
  EXPECT_FALSE(lockout_remaining(attempts, key).locked);
  record_sign_in_failure(attempts, key);
  EXPECT_EQ(lockout_remaining(attempts, key).seconds, 29);
  advance(10500ms);
  EXPECT_EQ(lockout_remaining(attempts, key).seconds, 19);
  advance(19100ms);  // 0.4 s before the end
  EXPECT_EQ(lockout_remaining(attempts, key).seconds, 1);
  advance(400ms);
  EXPECT_FALSE(lockout_remaining(attempts, key).locked);
  for (int seconds : {60, 120, 240, 480, 900, 900}) {
    record_sign_in_failure(attempts, key);
    EXPECT_EQ(lockout_remaining(attempts, key).seconds, seconds - 1);
    advance(std::chrono::seconds(seconds));
  }
  clear_sign_in_failures(attempts, key);
  record_sign_in_failure(attempts, key);
  EXPECT_FALSE(lockout_remaining(attempts, key).locked);
}

TEST(SignInLimits, LongerOfTwoKeysAndPurge) {
  Guarded<AttemptMap> attempts;
  for (int i = 0; i < 6; ++i) record_sign_in_failure(attempts, {"acct:a@b"});
  for (int i = 0; i < 5; ++i) record_sign_in_failure(attempts, {"ip:1.2.3.4"});
  EXPECT_EQ(lockout_remaining(attempts, {"ip:1.2.3.4", "acct:a@b"}).seconds, 59);
  {
    auto map = attempts.lock();
    for (int i = 0; i < 9998; ++i) (*map)["ip:k" + std::to_string(i)].failures = 1;
  }
  record_sign_in_failure(attempts, {"ip:new"});
  EXPECT_EQ(attempts.lock()->size(), 2u);  // only the two locked keys
}

TEST(SignInLog, NewestTwentyCut) {
  Guarded<std::deque<Failure>> log;
  for (int i = 0; i < 25; ++i) log_sign_in_attempt(log, "10.0.0.1", "e" + std::to_string(i));
  log_sign_in_attempt(log, "10.0.0.1", std::string(400, 'x'));
  auto q = log.lock();
  ASSERT_EQ(q->size(), 20u);
  EXPECT_EQ(q->front().email, std::string(320, 'x'));
  EXPECT_EQ((*q)[1].email, "e24");
  EXPECT_GT(q->front().at, 1700000000);
  EXPECT_EQ(email_key_text("  Ann@Example.ORG \u00A0"), "ann@example.org");
}

TEST(LanFilter, Addresses) {
  const std::pair<const char*, bool> cases[] = {
      {"10.1.2.3", true},
      {"127.0.0.1", true},
      {"172.16.0.1", true},
      {"172.31.255.255", true},
      {"192.168.0.5", true},
      {"169.254.9.9", true},
      {"100.64.0.1", true},
      {"100.127.255.255", true},
      {"172.15.0.1", false},
      {"172.32.0.1", false},
      {"192.169.0.1", false},
      {"169.253.0.1", false},
      {"100.63.255.255", false},
      {"100.128.0.1", false},
      {"8.8.8.8", false},
      {"0.0.0.0", false},
      {"255.255.255.255", false},
      {"::1", true},
      {"fc00::1", true},
      {"fdff::1", true},
      {"fe80::1", true},
      {"febf::1", true},
      {"::ffff:192.168.1.1", true},
      {"::", false},
      {"::2", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"::ffff:8.8.8.8", false},
      {"::10.0.0.1", false},
  };
  for (auto [text, lan] : cases) EXPECT_EQ(is_lan_address(boost::asio::ip::make_address(text)), lan) << text;
}

TEST(RemoteSettings, Reading) {
  const std::pair<const char*, std::optional<std::uint16_t>> ports[] = {
      {"", std::nullopt},      {"abc", std::nullopt},   {"-1", std::nullopt}, {" 8080", std::nullopt},
      {"8080 ", std::nullopt}, {"65536", std::nullopt}, {"+", std::nullopt},  {"0", std::nullopt},
      {"+8080", 8080},         {"08080", 8080},         {"80", 80},           {"65535", 65535},
  };
  for (auto [text, port] : ports) EXPECT_EQ(parse_port_setting(text), port) << text;

  test::TestStore store;
  RemoteSettings s = read_remote_settings(store.db);
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.port, 47900);
  EXPECT_TRUE(s.lan_only);
  for (const char* off : {"", "0", "true", "yes", "1 "}) {
    write_setting(store.db, "remote_enabled", off);
    EXPECT_FALSE(read_remote_settings(store.db).enabled) << off;
  }
  write_setting(store.db, "remote_enabled", "1");
  write_setting(store.db, "remote_port", "abc");
  for (const char* on : {"", "1", "false", "no"}) {
    write_setting(store.db, "remote_lan_only", on);
    EXPECT_TRUE(read_remote_settings(store.db).lan_only) << on;
  }
  write_setting(store.db, "remote_lan_only", "0");
  s = read_remote_settings(store.db);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(s.port, 47900);
  EXPECT_FALSE(s.lan_only);
}

}  // namespace
}  // namespace qs
