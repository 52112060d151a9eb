#include "util/event_bus.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace qs {
namespace {

using namespace std::chrono_literals;

TEST(EventBus, NothingIsKeptWithoutSubscribersAndLaggardsLearnWhatTheyMissed) {
  auto bus = std::make_shared<EventBus>(4);
  bus->send("early", 1);
  auto sub = bus->subscribe();
  EXPECT_FALSE(sub->next(0ms).event);
  for (int i = 0; i < 6; ++i) bus->send("e", i);
  auto item = sub->next(0ms);
  ASSERT_TRUE(item.event);
  EXPECT_EQ(item.missed, 2u);
  EXPECT_EQ(*item.event->payload, 2);
}

}  // namespace
}  // namespace qs
