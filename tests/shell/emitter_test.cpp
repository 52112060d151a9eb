#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "shell/app_state.hpp"
#include "shell/emitter.hpp"
#include "util/event_bus.hpp"

namespace qs {
namespace {

using namespace std::chrono_literals;

struct Recorded {
  std::vector<std::pair<std::string, std::string>> window_events;
  std::vector<bool> indicator;
};

WindowSink recording_sink(Recorded& r) {
  return WindowSink{[&r](const std::string& n, const std::string& p) { r.window_events.emplace_back(n, p); },
                    [&r](bool on) { r.indicator.push_back(on); }};
}

class EmitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    away_since = 0;
    new_mail_indicator_on = false;
  }
};

TEST_F(EmitterTest, EventReachesBusBeforeWindowsAndBothGetThePayload) {
  auto bus = std::make_shared<EventBus>();
  auto sub = bus->subscribe();
  Recorded r;
  Emitter e(recording_sink(r), bus);
  e.emit("mail-changed", {{"account_id", nullptr}, {"accounts", {3}}});
  auto item = sub->next(0ms);
  ASSERT_TRUE(item.event);
  EXPECT_EQ(item.event->name, "mail-changed");
  ASSERT_EQ(r.window_events.size(), 1u);
  EXPECT_EQ(r.window_events[0].second, R"({"account_id":null,"accounts":[3]})");
}

TEST_F(EmitterTest, NewMailWhileAwaySwitchesTheBadgeOnOnce) {
  struct Case {
    const char* name;
    nlohmann::json newest;
    std::int64_t away;
    bool badge;
  } cases[] = {
      {"90 s before going away", 36000 - 90, 36000, true},
      {"150 s before going away", 36000 - 150, 36000, false},
      {"user present", 36000, 0, false},
      {"newest is a string", "36000", 36000, false},
      {"newest is a fraction", 36000.5, 36000, false},
      {"newest above i64", 18446744073709551615ull, 36000, false},
  };
  for (const auto& c : cases) {
    away_since = c.away;
    new_mail_indicator_on = false;
    Recorded r;
    Emitter e(recording_sink(r), nullptr);
    e.emit("new-mail", {{"account_id", 1}, {"newest", c.newest}});
    e.emit("new-mail", {{"account_id", 1}, {"newest", c.newest}});
    EXPECT_EQ(r.indicator.size(), c.badge ? 1u : 0u) << c.name;
    EXPECT_EQ(r.window_events.size(), 2u) << c.name;
  }
}

TEST_F(EmitterTest, ComingBackClearsAwayAndTheBadge) {
  std::vector<bool> calls;
  auto set = [&](bool on) { calls.push_back(on); };
  note_main_window_event(true, false, set);
  std::int64_t first = away_since.load();
  EXPECT_GT(first, 0);
  note_main_window_event(true, false, set);  // minimising again keeps the first time
  EXPECT_EQ(away_since.load(), first);
  new_mail_indicator_on = true;
  note_main_window_event(false, false, set);  // focus lost: still away
  EXPECT_EQ(away_since.load(), first);
  note_main_window_event(false, true, set);
  EXPECT_EQ(away_since.load(), 0);
  EXPECT_EQ(calls, std::vector<bool>{false});
}

}  // namespace
}  // namespace qs

#include "shell/capability.hpp"

namespace qs {
namespace {

TEST(Capability, WindowCommandsByLabel) {
  struct Case {
    const char* label;
    const char* cmd;
    bool allowed;
  } cases[] = {
      {"main", "plugin:window|minimize", true},
      {"compose-1a2b3c4d-5", "plugin:window|close", true},
      {"message-1a2b3c4d-5", "plugin:event|listen", true},
      {"unlock", "plugin:window|start_dragging", true},
      {"unlock", "plugin:window|close", false},
      {"unlock", "plugin:event|listen", false},
      {"compose-1a2b3c4d-5", "plugin:window|release_keys", true},
      {"unlock", "plugin:window|release_keys", false},
      {"main", "plugin:window|set_size", false},
      {"other", "plugin:window|minimize", false},
  };
  for (const auto& c : cases) EXPECT_EQ(capability_allows(c.label, c.cmd), c.allowed) << c.label << " " << c.cmd;
}

}  // namespace
}  // namespace qs
