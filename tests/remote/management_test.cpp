// The desktop's remote commands through the running program: the status record, turning the server
// on and off, refusals of the port, forgetting a computer and a new certificate; and the address
// ranking of the status.
#include <gtest/gtest.h>

#include "remote/remote_fixture.hpp"
#include "remote/status.hpp"

namespace qs::test {
namespace {

using nlohmann::json;

class RemoteCommands : public RemoteServerTest {
 protected:
  json status(const std::string& cmd, const json& args = json::object()) {
    Answer a = host().call(cmd, args.dump());
    EXPECT_TRUE(a.ok) << a.json;
    return a.ok ? json::parse(a.json) : json();
  }
  std::string sign_in(const std::string& device) {
    json r = one(post_json("/v1/login", login_body(kPassword, true, device)));
    EXPECT_EQ(r["status"], 200) << r;
    return json::parse(r["body"].get<std::string>())["token"];
  }
  int rpc_status(const std::string& token) {
    return one(post_json("/v1/rpc/get_accounts", json::object(), token))["status"];
  }
};

TEST_F(RemoteCommands, StatusConfigureDisconnectAndNewCertificate) {
  restart();
  json s = status("remote_status");
  const std::string text = host().call("remote_status").json;
  EXPECT_TRUE(text.starts_with(R"({"enabled":true,"running":true,"port":)" + std::to_string(port_) +
                               R"(,"lan_only":true,"fingerprint":")"))
      << text;
  EXPECT_EQ(s["error"], nullptr);
  EXPECT_EQ(s["devices"], json::array());
  const std::string fingerprint = s["fingerprint"];

  const std::string laptop = sign_in("laptop"), phone = sign_in("phone");
  EXPECT_EQ(one(post_json("/v1/login", login_body("wrong", false, "x")))["status"], 401);
  s = status("remote_status");
  ASSERT_EQ(s["devices"].size(), 2u) << s;
  for (const json& d : s["devices"]) {
    EXPECT_EQ(d["connected"], true);
    EXPECT_EQ(d["remembered"], true);
    EXPECT_EQ(d["accounts"], json::array({"Ann@Example.org"}));
    EXPECT_EQ(d["address"], "127.0.0.1");
    EXPECT_EQ(d["name"], "Ann's laptop");
  }
  ASSERT_EQ(s["failures"].size(), 1u);
  EXPECT_EQ(s["failures"][0]["email"], "ann@example.org");
  EXPECT_EQ(s["failures"][0]["addr"], "127.0.0.1");

  // Forgetting one computer ends its session only.
  s = status("remote_disconnect", {{"deviceId", "laptop"}});
  ASSERT_EQ(s["devices"].size(), 1u);
  EXPECT_EQ(s["devices"][0]["device_id"], "phone");
  EXPECT_EQ(rpc_status(laptop), 401);
  EXPECT_EQ(rpc_status(phone), 200);
  json same = status("remote_disconnect", {{"deviceId", "nobody"}});
  ASSERT_EQ(same["devices"].size(), 1u);
  EXPECT_EQ(same["devices"][0]["device_id"], "phone");

  // A new certificate: every session ends, the remembered computer stays.
  s = status("remote_new_certificate");
  EXPECT_EQ(s["running"], true);
  EXPECT_NE(s["fingerprint"], fingerprint);
  ASSERT_EQ(s["devices"].size(), 1u);
  EXPECT_EQ(s["devices"][0]["connected"], false);
  EXPECT_EQ(s["devices"][0]["remembered"], true);
  EXPECT_EQ(rpc_status(phone), 401);

  // Port refusals change nothing.
  const std::string before = host().call("remote_status").json;
  EXPECT_EQ(host().call("remote_configure", json{{"enabled", true}, {"port", 1023}, {"lanOnly", true}}.dump()),
            (Answer{false, R"("Choose a port number from 1024 to 65535")"}));
  EXPECT_EQ(host().call("remote_configure", json{{"enabled", true}, {"port", 70000}, {"lanOnly", true}}.dump()).json,
            R"("invalid args `port` for command `remote_configure`: invalid value: integer `70000`, expected u16")");
  EXPECT_EQ(host().call("remote_status").json, before);

  // Off: no fingerprint, nothing listening; on again on another port with the filter off.
  s = status("remote_configure", {{"enabled", false}, {"port", port_}, {"lanOnly", true}});
  EXPECT_EQ(s["enabled"], false);
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["fingerprint"], nullptr);
  EXPECT_EQ(connect_loopback(port_), -1);
  const std::uint16_t other = free_port();
  s = status("remote_configure", {{"enabled", true}, {"port", other}, {"lanOnly", false}});
  EXPECT_EQ(s["running"], true);
  EXPECT_EQ(s["port"], other);
  EXPECT_EQ(s["lan_only"], false);

  // A port another program holds: the start failure shows, with the certificate on disk.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  s = status("remote_configure", {{"enabled", true}, {"port", port_}, {"lanOnly", true}});
  ::close(holder);
  EXPECT_EQ(s["running"], false);
  EXPECT_EQ(s["error"],
            "Port " + std::to_string(port_) + " is already in use by another program. Choose another port.");
  EXPECT_TRUE(s["fingerprint"].is_string());
}

TEST(RemoteStatus, AddressesBestFirst) {
  auto up = [](std::string name, std::string addr, int prefix, bool p2p = false) {
    return InterfaceAddress{std::move(name), std::move(addr), true, prefix, true, p2p};
  };
  std::vector<InterfaceAddress> all = {
      up("lo", "127.0.0.1", 8),
      up("wg0", "10.8.0.2", 32),
      up("eth1", "203.0.113.9", 24),
      up("tailscale0", "100.101.5.7", 32, true),
      up("eth0", "192.168.1.20", 24),
      up("link", "169.254.10.1", 16),
      up("eth2", "192.168.1.20", 24),
      InterfaceAddress{"down0", "192.168.9.9", true, 24, false, false},
      InterfaceAddress{"v6", "fe80::1", false, 64, true, false},
      up("none", "0.0.0.0", 0),
  };
  std::vector<std::string> got;
  for (const RemoteAddress& a : rank_addresses(all)) got.push_back(a.address + " " + a.name);
  EXPECT_EQ(got, (std::vector<std::string>{"192.168.1.20 eth0", "100.101.5.7 tailscale0", "203.0.113.9 eth1",
                                           "10.8.0.2 wg0"}));
}

}  // namespace
}  // namespace qs::test
