// The network filter against a real peer: a network namespace made by the test, joined to this
// one by a veth pair that carries a local-network address (10.213.7.0/24) and one outside every
// local range (198.18.7.0/24). Needs root; skipped otherwise.
#include <unistd.h>

#include "remote/remote_fixture.hpp"

namespace qs::test {
namespace {

using nlohmann::json;

class PeerNamespace {
 public:
  PeerNamespace() {
    std::string id = std::to_string(::getpid() % 100000);
    ns_ = "qs-peer-" + id;
    host_if_ = "qsh" + id;
    const std::string peer_if = "qsp" + id;
    try {
      run({"ip", "netns", "add", ns_});
      run({"ip", "link", "add", host_if_, "type", "veth", "peer", "name", peer_if});
      run({"ip", "link", "set", peer_if, "netns", ns_});
      run({"ip", "addr", "add", "10.213.7.1/24", "dev", host_if_});
      run({"ip", "addr", "add", "198.18.7.1/24", "dev", host_if_});
      run({"ip", "link", "set", host_if_, "up"});
      in_ns({"ip", "addr", "add", "10.213.7.2/24", "dev", peer_if});
      in_ns({"ip", "addr", "add", "198.18.7.2/24", "dev", peer_if});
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
  std::vector<std::string> exec_prefix() const { return {"ip", "netns", "exec", ns_}; }

 private:
  static void run(const std::vector<std::string>& argv) { run_program(argv); }
  void in_ns(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns_});
    run(argv);
  }
  std::string ns_, host_if_, why_;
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
  EXPECT_EQ(hello_from(ns, "10.213.7.1", "10.213.7.2")["status"], 200);
  json outside = hello_from(ns, "198.18.7.1", "198.18.7.2");
  ASSERT_TRUE(outside.contains("error")) << outside;                          // closed before any TLS byte
  EXPECT_EQ(one({{"method", "GET"}, {"path", "/v1/hello"}})["status"], 200);  // loopback

  set_setting("remote_lan_only", "0");
  restart();
  EXPECT_EQ(hello_from(ns, "198.18.7.1", "198.18.7.2")["status"], 200);
}

}  // namespace
}  // namespace qs::test
