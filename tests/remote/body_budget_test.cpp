// Request bodies against the real server: the budget of bodies held at once, counted as bytes
// arrive, with the share a peer without a token may hold; and the time a whole body may take.
// Every wait is for the server's own count of what it holds.
#include <filesystem>

#include "remote/remote_fixture.hpp"
#include "store/file_key_cache.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace qs::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const json kInbox = {{"view", {{"kind", "role"}, {"role", "inbox"}}}, {"offset", 0}, {"limit", 50}};

class BodyBudgetTest : public RemoteServerTest {
 protected:
  RemoteServer::Held held() { return (*state_->remote.remote_server.lock())->held_for_tests(); }
  bool holds(int connections, std::size_t body_bytes) {
    RemoteServer::Held h = held();
    return h.connections == connections && h.body_bytes == body_bytes;
  }

  // Connections that each send a head declaring `declared` bytes and `send` of them, held until
  // stop_holders(); its JSON report then.
  void start_holders(const std::string& peers, int per_peer, const std::string& path, int declared, int send,
                     const std::optional<std::string>& token = std::nullopt) {
    std::string cmd = "exec /usr/bin/python3 " + std::string(QS_SOURCE_DIR) + "/tests/remote/body_holders.py --port " +
                      std::to_string(port_) + " --peers " + peers + " --per-peer " + std::to_string(per_peer) +
                      " --path " + path + " --declared " + std::to_string(declared) + " --send " +
                      std::to_string(send) + " --stop-file " + (dir_.path() / "stop").string();
    if (token) cmd += " --token=" + *token;  // a token may begin with "-"
    std::filesystem::remove(dir_.path() / "stop");
    holders_.emplace(std::vector<std::string>{"/bin/sh", "-c", cmd + " > " + (dir_.path() / "held.json").string()},
                     dir_.path() / "holders.log");
  }
  // What the holders wrote to stderr (a traceback when one could not connect).
  std::string holders_log() { return read_file(dir_.path() / "holders.log"); }
  json stop_holders() {
    write_file_plain(dir_.path() / "stop", "");
    EXPECT_TRUE(eventually([&] { return holders_->exited().has_value(); }, 60s));
    holders_.reset();
    return json::parse(read_file(dir_.path() / "held.json"));
  }

  std::string sign_in() {
    json r = one(post_json("/v1/login", login_body(kPassword)));
    EXPECT_EQ(r["status"], 200) << r;
    return json::parse(r["body"].get<std::string>())["token"];
  }
  json upload(const std::string& token, int size) {
    return {{"method", "POST"},
            {"path", "/v1/upload?name=big.bin"},
            {"headers", json::array({{"Authorization", "Bearer " + token}})},
            {"body", "x"},
            {"repeat", size}};
  }

  TempDir dir_;
  std::optional<ChildProcess> holders_;
};

// Heads of sign-ins declaring a whole mebibyte from four addresses cost only what they send, and
// no address holds more than its eighth: a signed-in client's request with a body and its upload
// still find room.
TEST_F(BodyBudgetTest, StrangersHoldOnlyTheirShareOfBodies) {
  set_server_limits_for_tests({.bodies_in_flight = 65536});  // an eighth: 8,192 bytes
  restart();
  start_holders("127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5", 3, "/v1/login", 1048576, 3000);
  // Two bodies of each address fit its share; the third is refused and its connection closed.
  ASSERT_TRUE(eventually([&] { return holds(8, 8 * 3000); }, 60s))
      << held().connections << " " << held().body_bytes << " " << holders_log();

  const std::string token = sign_in();
  EXPECT_EQ(one(post_json("/v1/rpc/list_messages", kInbox, token))["status"], 200);
  json uploaded = one(upload(token, 32768));
  EXPECT_EQ(uploaded["status"], 200) << uploaded;

  json report = stop_holders();
  ASSERT_EQ(report.size(), 4u) << report;
  for (auto& [peer, mine] : report.items()) {
    EXPECT_EQ(mine["open"], 2) << peer;
    ASSERT_EQ(mine["answers"].size(), 1u) << peer << ": " << mine;
    std::string raw = mine["answers"][0];
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 503 ")) << raw;
    EXPECT_NE(raw.find("retry-after: 1\r\n"), std::string::npos) << raw;
  }
  EXPECT_TRUE(eventually([&] { return holds(0, 0); }));
}

// Bodies held at once have one budget across the server, signed-in clients' too: past it a request
// gets 503 with Retry-After and is closed, and the room comes back when the holder's request ends.
TEST_F(BodyBudgetTest, BodiesInFlightHaveABudget) {
  set_server_limits_for_tests({.bodies_in_flight = 65536});
  restart();
  const std::string token = sign_in();
  start_holders("127.0.0.1", 1, "/v1/rpc/list_messages", 61000, 60000, token);
  ASSERT_TRUE(eventually([&] { return held().body_bytes == 60000; }, 60s)) << held().body_bytes << " " << holders_log();

  const std::string head = "POST /v1/upload?name=a.bin HTTP/1.1\r\nAuthorization: Bearer " + token +
                           "\r\nContent-Length: 8000\r\n\r\n" + std::string(8000, 'x');
  json refused = one({{"raw", head}, {"wait", 10}});
  std::string raw = refused["raw"];
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 503 ")) << raw;
  EXPECT_NE(raw.find("retry-after: 1\r\n"), std::string::npos) << raw;
  EXPECT_TRUE(refused["closed"]);

  EXPECT_EQ(stop_holders()["127.0.0.1"]["open"], 1);
  ASSERT_TRUE(eventually([&] { return held().body_bytes == 0; }));
  raw = one({{"raw", head}, {"wait", 10}})["raw"];
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 ")) << raw;
}

// A body sent a byte at a time, each well inside the idle limit, still ends at its own time limit:
// the connection is closed and its place given back.
TEST_F(BodyBudgetTest, ABodyHasATimeLimit) {
  set_server_limits_for_tests({.idle = 60s, .request_body = 1000ms, .connections_per_peer = 1});
  restart();
  // At five bytes a second the declared 1,000 would take 200 s; the limit is about one.
  json r = one({{"raw", "POST /v1/login HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"},
                {"trickle", " "},
                {"every", 0.2},
                {"wait", 30}});
  EXPECT_TRUE(r["closed"]) << r;
  ASSERT_TRUE(eventually([&] { return holds(0, 0); }));
  // The address's one place is free again.
  EXPECT_EQ(one({{"method", "GET"}, {"path", "/v1/hello"}})["status"], 200);
}

// The body's time limit is for strangers: a signed-in upload on a slow link, each read well inside
// the idle limit, arrives whole however long it takes; the same pacing without a token is cut.
TEST_F(BodyBudgetTest, OnlyAStrangersBodyHasATimeLimit) {
  set_server_limits_for_tests({.idle = 60s, .request_body = 1000ms});
  restart();
  const std::string token = sign_in();
  // 25 pieces of 8 bytes, one every 0.2 s: about 5 s, where a stranger has about one.
  const std::string piece = "0123456.";
  auto paced = [&](const std::string& target, const std::string& auth) {
    return one({{"raw", "POST " + target + " HTTP/1.1\r\n" + auth + "Connection: close\r\nContent-Length: 200\r\n\r\n"},
                {"trickle", piece},
                {"every", 0.2},
                {"wait", 60}});
  };

  json slow = paced("/v1/upload?name=slow.bin", "Authorization: Bearer " + token + "\r\n");
  const std::string raw = slow["raw"];
  ASSERT_TRUE(raw.starts_with("HTTP/1.1 200 ")) << slow;
  EXPECT_GT(slow["elapsed"].get<double>(), 3.0) << slow;
  json uploaded = json::parse(raw.substr(raw.find("\r\n\r\n") + 4));
  EXPECT_EQ(uploaded["size"], 200);
  std::string sent;
  for (int i = 0; i < 25; ++i) sent += piece;
  const Bytes staged = read_sealed_file(dir(), uploaded["path"].get<std::string>());
  EXPECT_EQ(std::string(staged.begin(), staged.end()), sent);

  json stranger = paced("/v1/login", "Content-Type: application/json\r\n");
  EXPECT_TRUE(stranger["closed"]) << stranger;
  EXPECT_LT(stranger["elapsed"].get<double>(), 3.0) << stranger;
  EXPECT_TRUE(eventually([&] { return holds(0, 0); }));
}

}  // namespace
}  // namespace qs::test
