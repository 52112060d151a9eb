// The network filter against a real peer: a network namespace made by the test, joined to this
// one by a veth pair that carries a local-network address (10.213.N.0/24) and one outside every
// local range (198.18.N.0/24). Needs root; skipped otherwise.
#include <unistd.h>

#include <random>

#include "remote/remote_fixture.hpp"

namespace qs::test {
namespace {

using nlohmann::json;

class PeerNamespace {
 public:
  // Names and subnets are drawn at random: test suites run side by side share the network
  // namespace the links live in, and each runs in a process namespace of its own, so a process
  // number is no name of its own.
  PeerNamespace() {
    std::random_device random;
    std::string id = std::to_string(random() % 100000);
    std::string subnet = std::to_string(1 + random() % 254);
    local_ = "10.213." + subnet + ".";
    outside_ = "198.18." + subnet + ".";
    ns_ = "qs-peer-" + id;
    host_if_ = "qsh" + id;
    const std::string peer_if = "qsp" + id;
    try {
      run({"ip", "netns", "add", ns_});
      run({"ip", "link", "add", host_if_, "type", "veth", "peer", "name", peer_if});
      run({"ip", "link", "set", peer_if, "netns", ns_});
      run({"ip", "addr", "add", local_ + "1/24", "dev", host_if_});
      run({"ip", "addr", "add", outside_ + "1/24", "dev", host_if_});
      run({"ip", "link", "set", host_if_, "up"});
      in_ns({"ip", "addr", "add", local_ + "2/24", "dev", peer_if});
      in_ns({"ip", "addr", "add", outside_ + "2/24", "dev", peer_if});
      in_ns({"ip", "link", "set", peer_if, "up"});
      in_ns({"ip", "link", "set", "lo", "up"});
      ok_ = true;
    } catch (const std::exception& e) {
      why_ = e.what();
    }
  }
  ~PeerNamespace() {
    for (std::vector<std::string> argv : {std::vector<std::string>{"ip", "link", "del", host_if_},
                                          std::vector<std::string>{"ip", "netns", "del", ns_}}) {
      try {
        run(argv);
      } catch (const std::exception&) {
        // already gone with the other half
      }
    }
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  // The host's and the peer's address on the local network, then outside every local range.
  std::string local(int host) const { return local_ + std::to_string(host); }
  std::string outside(int host) const { return outside_ + std::to_string(host); }
  std::vector<std::string> exec_prefix() const { return {"ip", "netns", "exec", ns_}; }

 private:
  static void run(const std::vector<std::string>& argv) { run_program(argv); }
  void in_ns(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns_});
    run(argv);
  }
  std::string local_, outside_, ns_, host_if_, why_;
  bool ok_ = false;
};

class AddressFilter : public RemoteServerTest {
 protected:
  json hello_from(const PeerNamespace& ns, const std::string& server, const std::string& source) {
    std::vector<std::string> argv = ns.exec_prefix();
    for (std::string a :
         {"/usr/bin/python3", kClient.c_str(), "--host", server.c_str(), "--source-ip", source.c_str(), "--port"}) {
      argv.push_back(a);
    }
    argv.push_back(std::to_string(port_));
    json reqs = json::array({{{"method", "GET"}, {"path", "/v1/hello"}}});
    return json::parse(run_program(argv, reqs.dump()))["results"][0];
  }
};

TEST_F(AddressFilter, LocalPeersOnlyUnlessTurnedOff) {
  if (::geteuid() != 0) GTEST_SKIP() << "the address filter test makes a network namespace, which needs root";
  PeerNamespace ns;
  if (!ns.ok()) GTEST_SKIP() << "no network namespace could be made here: " << ns.why();
  restart();
  EXPECT_EQ(hello_from(ns, ns.local(1), ns.local(2))["status"], 200);
  json outside = hello_from(ns, ns.outside(1), ns.outside(2));
  ASSERT_TRUE(outside.contains("error")) << outside;                          // closed before any TLS byte
  EXPECT_EQ(one({{"method", "GET"}, {"path", "/v1/hello"}})["status"], 200);  // loopback

  set_setting("remote_lan_only", "0");
  restart();
  EXPECT_EQ(hello_from(ns, ns.outside(1), ns.outside(2))["status"], 200);
}

}  // namespace
}  // namespace qs::test
