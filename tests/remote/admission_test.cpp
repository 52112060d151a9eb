// Who gets a place on the server when it is full, and the budget of bodies held at once: the
// counting alone, without sockets (the crowd on real connections is in server_test.cpp).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "remote/admission.hpp"

namespace qs {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

const ServerLimits kSmall{
    .handshake_slots = 4, .connection_slots = 6, .handshakes_per_peer = 2, .connections_per_peer = 4};

class Places : public ::testing::Test {
 protected:
  // Admits a connection from `peer` a second after the last; its id, or 0 when refused.
  Admission::Id admit(const std::string& peer) {
    now_ += 1s;
    Admission::Verdict v = admission_.admit(++next_, peer, now_);
    evicted_ = v.evicted;
    return v.admitted ? next_ : 0;
  }
  // A connection through its handshake and waiting for its first request.
  Admission::Id connected(const std::string& peer) {
    Admission::Id id = admit(peer);
    admission_.handshake_done(id);
    admission_.waiting(id, now_);
    return id;
  }

  Admission admission_{kSmall};
  Instant now_{};
  Admission::Id next_ = 0;
  Admission::Id evicted_ = 0;
};

TEST_F(Places, EachPeerHasItsOwnCaps) {
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(connected("a"));
  EXPECT_FALSE(admit("a")) << "four open connections";
  EXPECT_TRUE(admit("b"));
  EXPECT_TRUE(admit("b"));
  EXPECT_FALSE(admit("b")) << "two handshakes in progress";
  EXPECT_EQ(evicted_, 0u) << "a peer at its cap displaces nobody";
  EXPECT_EQ(admission_.connections(), 6);
}

TEST_F(Places, ANewcomerTakesThePlaceOfTheLongestWaitingOfTheFullestPeer) {
  // Every handshake place taken: two peers with two silent connections each.
  const Admission::Id a1 = admit("a"), a2 = admit("a"), b1 = admit("b"), b2 = admit("b");
  ASSERT_EQ(admission_.handshakes(), 4);
  EXPECT_TRUE(admit("c"));
  EXPECT_EQ(evicted_, a1) << "the longest waiting of the peers holding two more than c";
  EXPECT_EQ(admission_.handshakes(), 4);
  EXPECT_FALSE(admit("c")) << "c holds one now: nobody holds two more";
  EXPECT_EQ(evicted_, 0u);
  // Through their handshakes, they hold open connections: a 1, b 2, c 1, and d takes two more.
  for (Admission::Id id : {a2, b1, b2, next_ - 1}) admission_.handshake_done(id);
  connected("d");
  connected("d");
  ASSERT_EQ(admission_.connections(), 6);
  EXPECT_TRUE(admit("e"));
  EXPECT_EQ(evicted_, b1) << "b and d hold two; b's first has waited longest";
  EXPECT_EQ(admission_.connections(), 6);
}

TEST_F(Places, SignedInAndBusyConnectionsKeepTheirPlaces) {
  const Admission::Id a[] = {connected("a"), connected("a"), connected("a"), connected("a")};
  const Admission::Id b1 = connected("b");
  connected("b");
  admission_.signed_in(a[0]);  // the longest waiting, but signed in
  admission_.busy(a[1]);       // a handler runs for it
  EXPECT_TRUE(admit("c"));
  EXPECT_EQ(evicted_, a[2]);
  // a holds the most, but none of its three may go now: b's longest waiting goes instead.
  admission_.signed_in(a[3]);
  EXPECT_TRUE(admit("e"));
  EXPECT_EQ(evicted_, b1);
  admission_.waiting(a[1], now_);  // its handler is done: idle again
  EXPECT_TRUE(admit("f"));
  EXPECT_EQ(evicted_, a[1]);
}

// The step to busy and an eviction are ordered: a connection picked as a victim before its handler
// starts finds that it must close, and one whose handler started is never picked.
TEST_F(Places, AConnectionIsEvictedBeforeItsHandlerStartsOrNever) {
  const Admission::Id a[] = {connected("a"), connected("a"), connected("a"), connected("a")};
  connected("b");
  connected("b");
  // a[0]'s head has arrived, but a newcomer takes its place before its handler is marked busy.
  EXPECT_TRUE(admit("c"));
  ASSERT_EQ(evicted_, a[0]);
  EXPECT_FALSE(admission_.busy(a[0])) << "its handler must not run";
  // a[1]'s handler starts first: the next newcomer passes it over.
  EXPECT_TRUE(admission_.busy(a[1]));
  EXPECT_TRUE(admit("d"));
  EXPECT_EQ(evicted_, a[2]);
  // Waiting for its body again, it may go; once the body is in, the same order holds.
  admission_.waiting(a[1], now_ - 1h);
  EXPECT_TRUE(admit("e"));
  EXPECT_EQ(evicted_, a[1]);
  EXPECT_FALSE(admission_.busy(a[1]));
  EXPECT_EQ(admission_.connections(), 6);
}

TEST_F(Places, AReleasedPlaceIsFreeAgain) {
  Admission::Id a = admit("a");
  admit("a");
  EXPECT_FALSE(admit("a"));
  admission_.release(a);
  EXPECT_TRUE(admit("a"));
  EXPECT_EQ(admission_.connections(), 2);
  admission_.release(a);  // twice changes nothing
  EXPECT_EQ(admission_.connections(), 2);
}

TEST(PeerKey, AnIpv4AddressOrAnIpv6Slash64) {
  auto key = [](const char* a) { return peer_key(ip::make_address(a)); };
  EXPECT_EQ(key("192.168.1.5"), key("::ffff:192.168.1.5"));
  EXPECT_NE(key("192.168.1.5"), key("192.168.1.6"));
  EXPECT_EQ(key("2001:db8:1:2::1"), key("2001:db8:1:2:ffff::9"));
  EXPECT_NE(key("2001:db8:1:2::1"), key("2001:db8:1:3::1"));
}

TEST(BodyBudget, LeasesShareOneCapAndGiveBackWhenDropped) {
  BodyBudget budget(100);
  {
    BodyBudget::Lease a(budget, ""), b(budget, "");
    EXPECT_TRUE(a.grow(60));
    EXPECT_FALSE(b.grow(41));
    EXPECT_TRUE(b.grow(40));
    EXPECT_FALSE(a.grow(1));
    EXPECT_EQ(budget.held(), 100u);
  }
  EXPECT_EQ(budget.held(), 0u);
  BodyBudget::Lease c(budget, "");
  EXPECT_FALSE(c.grow(101));
  EXPECT_EQ(budget.held(), 0u);
}

// Of a budget of 800: a stranger peer 100, all strangers 400; leases with a token only the whole.
TEST(BodyBudget, StrangersHoldOnlyTheirShares) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::size_t>> held;  // peer ("" with a token), bytes
    std::string peer;
    std::size_t grow;
    bool fits;
  };
  const Case cases[] = {
      {"a peer's whole share", {}, "a", 100, true},
      {"a byte over a peer's share", {}, "a", 101, false},
      {"over it with two leases", {{"a", 60}}, "a", 41, false},
      {"another peer's share is its own", {{"a", 100}}, "b", 100, true},
      {"the strangers' half", {{"a", 100}, {"b", 100}, {"c", 100}}, "d", 100, true},
      {"past the strangers' half", {{"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}}, "e", 1, false},
      {"a token's lease is not a stranger's", {{"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}}, "", 400, true},
      {"but within the whole", {{"a", 100}, {"", 500}}, "", 201, false},
      {"a stranger within the whole", {{"", 750}}, "a", 51, false},
  };
  for (const Case& c : cases) {
    BodyBudget budget(800);
    std::vector<std::unique_ptr<BodyBudget::Lease>> leases;
    std::size_t before = 0;
    for (const auto& [peer, bytes] : c.held) {
      leases.push_back(std::make_unique<BodyBudget::Lease>(budget, peer));
      ASSERT_TRUE(leases.back()->grow(bytes)) << c.name;
      before += bytes;
    }
    BodyBudget::Lease lease(budget, c.peer);
    EXPECT_EQ(lease.grow(c.grow), c.fits) << c.name;
    EXPECT_EQ(budget.held(), before + (c.fits ? c.grow : 0)) << c.name;
  }
  // Everything comes back, shares included.
  BodyBudget budget(800);
  {
    BodyBudget::Lease a(budget, "a");
    ASSERT_TRUE(a.grow(100));
  }
  BodyBudget::Lease again(budget, "a");
  EXPECT_TRUE(again.grow(100));
}

}  // namespace
}  // namespace qs
