// The server as a remote computer meets it: exact refusal bodies, connection limits and time-outs,
// the address filter, and starting and stopping.
#include <sys/socket.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <thread>

#include "remote/certificate.hpp"
#include "remote/remote_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/files.hpp"

namespace qs::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kPlain = "text/plain; charset=utf-8";

json request(const std::string& method, const std::string& path, json headers = json::array(),
             std::optional<std::string> body = std::nullopt) {
  json r = {{"method", method}, {"path", path}, {"headers", headers}};
  if (body) r["body"] = *body;
  return r;
}
json with_json(const std::string& path, const std::string& body) {
  return request("POST", path, json::array({{"Content-Type", "application/json"}}), body);
}

TEST_F(RemoteServerTest, ExactRefusals) {
  restart();
  const std::string login = R"({"email":"x@y","password":"p","device_id":"d","device_name":"n"})";
  // A JSON body of exactly 1 MiB (the login padded with blanks) and one byte more.
  std::string full = login + std::string(1048576 - login.size(), ' ');
  struct Case {
    const char* name;
    json req;
    int status;
    std::optional<std::string> content_type;
    std::string body;  // exact, or the start when it ends with "…"
  };
  const Case cases[] = {
      {"trailing slash", request("GET", "/v1/hello/"), 404, std::nullopt, ""},
      {"root", request("GET", "/"), 404, std::nullopt, ""},
      {"missing parameter", request("GET", "/v1/attachment/5"), 404, std::nullopt, ""},
      {"get on a post route", request("GET", "/v1/login"), 405, std::nullopt, ""},
      {"delete on login", request("DELETE", "/v1/login"), 405, std::nullopt, ""},
      {"post on hello", request("POST", "/v1/hello"), 405, std::nullopt, ""},
      {"text content type", request("POST", "/v1/login", {{"Content-Type", "text/plain"}}, login), 415, kPlain,
       "Expected request with `Content-Type: application/json`"},
      {"no content type", request("POST", "/v1/login", json::array(), login), 415, kPlain,
       "Expected request with `Content-Type: application/json`"},
      {"empty body", with_json("/v1/login", ""), 400, kPlain, "Failed to parse the request body as JSON: …"},
      {"not json", with_json("/v1/login", "{"), 400, kPlain, "Failed to parse the request body as JSON: …"},
      {"empty object", with_json("/v1/login", "{}"), 422, kPlain,
       "Failed to deserialize the JSON body into the target type: missing field `email`…"},
      {"no device name", with_json("/v1/login", R"({"email":"a","password":"b","device_id":"c"})"), 422, kPlain,
       "Failed to deserialize the JSON body into the target type: missing field `device_name`…"},
      {"member twice", with_json("/v1/login", R"({"email":"a","email":"b"})"), 422, kPlain,
       "Failed to deserialize the JSON body into the target type: duplicate field `email`…"},
      {"null remember",
       with_json("/v1/login", R"({"email":"a","password":"b","device_id":"c","device_name":"d","remember":null})"), 422,
       kPlain, "Failed to deserialize the JSON body into the target type: invalid type: null, expected a boolean…"},
      {"short array", with_json("/v1/login", R"(["a","b","c"])"), 422, kPlain,
       "Failed to deserialize the JSON body into the target type: invalid length 3, expected struct LoginReq with 5 "
       "elements…"},
      {"json with charset", request("POST", "/v1/login", {{"Content-Type", "application/json; charset=utf-8"}}, login),
       401, "application/json", R"({"error":"That email address or password is not right"})"},
      {"problem json", request("POST", "/v1/login", {{"Content-Type", "Application/Problem+JSON"}}, login), 401,
       "application/json", R"({"error":"That email address or password is not right"})"},
      {"body at the limit", with_json("/v1/login", full), 401, "application/json",
       R"({"error":"That email address or password is not right"})"},
      {"sign-out without token", request("POST", "/v1/logout"), 401, "application/json", R"({"error":"signed-out"})"},
      {"sign-out, unknown token", request("POST", "/v1/logout", {{"Authorization", "Bearer abc"}}), 200,
       "application/json", "{}"},
      // The token comes before the body: without one, no body is looked at.
      {"sign-out, no token, forget not a boolean", with_json("/v1/logout", R"({"forget":"yes"})"), 401,
       "application/json", R"({"error":"signed-out"})"},
      {"sign-out, no token, text body", request("POST", "/v1/logout", {{"Content-Type", "text/plain"}}, "x"), 401,
       "application/json", R"({"error":"signed-out"})"},
      {"sign-out, unknown token, bad body",
       request("POST", "/v1/logout", {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}}, "{"), 200,
       "application/json", "{}"},
      {"resume, no tokens", with_json("/v1/resume", R"({"device_id":"d","device_name":"n","tokens":[]})"), 401,
       "application/json", R"({"error":"That email address or password is not right"})"},
      {"resume, token not text", with_json("/v1/resume", R"({"device_id":"d","device_name":"n","tokens":[1]})"), 422,
       kPlain,
       "Failed to deserialize the JSON body into the target type: invalid type: integer `1`, expected a string…"},
  };
  json reqs = json::array();
  for (const Case& c : cases) reqs.push_back(c.req);
  json results = client(reqs)["results"];
  ASSERT_EQ(results.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const json& r = results[i];
    ASSERT_TRUE(r.contains("status")) << c.name << ": " << r;
    EXPECT_EQ(r["status"], c.status) << c.name;
    if (c.content_type) {
      EXPECT_EQ(r["content_type"], *c.content_type) << c.name;
    } else {
      EXPECT_TRUE(r["content_type"].is_null()) << c.name;
    }
    std::string body = r["body"];
    if (c.body.ends_with("…")) {
      std::string start = c.body.substr(0, c.body.size() - std::string("…").size());
      EXPECT_TRUE(body.starts_with(start)) << c.name << ": " << body;
    } else {
      EXPECT_EQ(body, c.body) << c.name;
    }
  }
  EXPECT_EQ(results[3]["allow"], "POST");
  EXPECT_EQ(results[5]["allow"], "GET,HEAD");
}

TEST_F(RemoteServerTest, TheHttpLayersOwnAnswers) {
  restart();
  std::string fields;
  for (int i = 0; i < 101; ++i) fields += "X-" + std::to_string(i) + ": v\r\n";
  json raw = json::array({
      {{"raw", "GET /" + std::string(65534, 'a') + " HTTP/1.1\r\n\r\n"}},
      {{"raw", "GET /v1/hello HTTP/1.1\r\n" + fields + "\r\n"}},
      {{"raw", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"}},
      {{"raw",
        "GET /v1/hello HTTP/1.1\r\nHost: a\r\n\r\nGET /v1/hello HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"}},
      {{"raw", "GET /v1/hello HTTP/1.1\r\nHost: a\r\n\r\n"}, {"wait", 1}},
  });
  json results = client(raw)["results"];
  EXPECT_TRUE(results[0]["raw"].get<std::string>().starts_with("HTTP/1.1 414 ")) << results[0];
  EXPECT_TRUE(results[1]["raw"].get<std::string>().starts_with("HTTP/1.1 431 ")) << results[1];
  EXPECT_EQ(results[2]["raw"], "");
  EXPECT_TRUE(results[2]["closed"]);
  // Two requests in one write: both answered on the one connection, then it closes as asked.
  std::string two = results[3]["raw"];
  EXPECT_EQ(std::count(two.begin(), two.end(), '{'), 2) << two;
  EXPECT_TRUE(results[3]["closed"]);
  // A keep-alive connection stays open after its answer.
  EXPECT_FALSE(results[4]["closed"]);
}

TEST_F(RemoteServerTest, TimeLimits) {
  set_server_limits_for_tests({.first_byte = 1000ms, .handshake = 4000ms, .request_head = 1000ms, .idle = 1500ms});
  restart();
  // The client measures from its handshake to the close.
  auto timed = [&](const json& req) {
    json r = one(req);
    return std::make_pair(r, std::chrono::milliseconds(std::llround(r.value("elapsed", 0.0) * 1000)));
  };
  // A head begun and never finished ends at its limit; an idle connection at the idle limit.
  auto [partial, t1] = timed({{"raw", "GET /v1/hello HTTP/1.1\r\nHos"}, {"wait", 4}});
  EXPECT_TRUE(partial["closed"]);
  EXPECT_LT(t1, 3s);
  auto [idle, t2] = timed({{"raw", ""}, {"wait", 4}});
  EXPECT_TRUE(idle["closed"]);
  EXPECT_GE(t2, 1400ms);
  EXPECT_LT(t2, 3500ms);
  // A peer that never sends a byte goes at the first-byte limit; one that has begun its handshake
  // keeps the handshake limit.
  auto closed_after = [&](bool send_a_byte) {
    int fd = connect_loopback(port_);
    EXPECT_GE(fd, 0);
    auto t0 = std::chrono::steady_clock::now();
    if (send_a_byte) {
      EXPECT_EQ(::send(fd, "\x16", 1, 0), 1);  // the first byte of a TLS record
    }
    char byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
    return std::chrono::steady_clock::now() - t0;
  };
  EXPECT_LT(closed_after(false), 3s);
  EXPECT_GE(closed_after(true), 3s);
}

// A crowd of two peers at their caps, with every place of the server taken: a new client from a
// third address still signs in and lists, and so does one from the first peer's address once its
// connections are gone.
TEST_F(RemoteServerTest, ACrowdLeavesRoomForANewClient) {
  set_server_limits_for_tests({.first_byte = 30s,
                               .handshake = 30s,
                               .handshake_slots = 4,
                               .connection_slots = 6,
                               .handshakes_per_peer = 2,
                               .connections_per_peer = 4});
  restart();
  // The crowd waits on the server's counts, which this thread keeps writing down while it runs.
  TempDir dir;
  const fs::path counts = dir.path() / "server.json";
  auto write_counts = [&] {
    const RemoteServer::Held h = (*state_->remote.remote_server.lock())->held_for_tests();
    write_file_atomic(
        counts, json{{"accepted", h.accepted}, {"connections", h.connections}, {"handshakes", h.handshakes}}.dump(),
        false);
  };
  write_counts();
  const std::string cmd = "exec /usr/bin/python3 " + std::string(QS_SOURCE_DIR) + "/tests/remote/crowd.py --port " +
                          std::to_string(port_) + " --email ann@example.org --password '" + kPassword +
                          "' --idle 3 --silent 3 --server-file " + counts.string() + " > " +
                          (dir.path() / "crowd.json").string();
  ChildProcess crowd({"/bin/sh", "-c", cmd}, dir.path() / "crowd.log");
  std::optional<int> status;
  const auto give_up = std::chrono::steady_clock::now() + 400s;
  while (!(status = crowd.exited()) && std::chrono::steady_clock::now() < give_up) {
    write_counts();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(status) << "the crowd never ended: " << read_file(dir.path() / "crowd.log");
  ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << read_file(dir.path() / "crowd.log");
  json r = json::parse(read_file(dir.path() / "crowd.json"));
  // The first peer: three idle connections, then one silent one up to its cap of four.
  EXPECT_EQ(r["first_peer"], json({{"idle", 3}, {"silent", 1}})) << r;
  // The second: its third connection takes the place of the first peer's longest waiting, which
  // holds more; its silent ones find every place taken by peers holding no more than it does.
  EXPECT_EQ(r["second_peer"], json({{"idle", 3}, {"silent", 0}})) << r;
  const json served = {{"login", 200}, {"list", 200}, {"total", 0}};
  EXPECT_EQ(r["other_address"], served) << r;
  EXPECT_EQ(r["first_peer_after"], 2) << r;  // one place taken by each newcomer
  EXPECT_EQ(r["same_address"], served) << r;
}

// Bodies nobody signed in for, and bodies declared over their route's limit, are never read: the
// answer follows the head alone, with no "100 Continue" first, and the connection closes.
TEST_F(RemoteServerTest, UnauthenticatedBodiesAreNeverRead) {
  restart();
  const std::string fifty_mib = "Content-Length: 52428800\r\nExpect: 100-continue\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string status_line;
    std::string body;
  };
  const Case cases[] = {
      {"upload, no token", "POST /v1/upload?name=big.bin HTTP/1.1\r\nHost: a\r\n" + fifty_mib, "HTTP/1.1 401 ",
       R"({"error":"signed-out"})"},
      {"upload, unknown token", "POST /v1/upload?name=big.bin HTTP/1.1\r\nAuthorization: Bearer abc\r\n" + fifty_mib,
       "HTTP/1.1 401 ", R"({"error":"signed-out"})"},
      {"rpc, unknown token",
       "POST /v1/rpc/get_accounts HTTP/1.1\r\nAuthorization: Bearer abc\r\nContent-Length: 41943040\r\n\r\n",
       "HTTP/1.1 401 ", R"({"error":"signed-out"})"},
      {"upload, declared over the limit",
       "POST /v1/upload?name=big.bin HTTP/1.1\r\nContent-Length: 52428801\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 413 ", "Failed to buffer the request body: length limit exceeded"},
      {"sign-in, declared one byte over the limit",
       "POST /v1/login HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 1048577\r\n"
       "Expect: 100-continue\r\n\r\n",
       "HTTP/1.1 413 ", "Failed to buffer the request body: length limit exceeded"},
      {"rpc, declared over the limit, unknown command",
       "POST /v1/rpc/nothing HTTP/1.1\r\nContent-Length: 41943041\r\nExpect: 100-continue\r\n\r\n", "HTTP/1.1 413 ",
       "Failed to buffer the request body: length limit exceeded"},
  };
  json reqs = json::array();
  for (const Case& c : cases) reqs.push_back({{"raw", c.head}, {"wait", 5}});
  json results = client(reqs)["results"];
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string raw = results[i]["raw"];
    EXPECT_TRUE(raw.starts_with(c.status_line)) << c.name << ": " << raw;
    EXPECT_TRUE(raw.ends_with("\r\n\r\n" + c.body)) << c.name << ": " << raw;
    EXPECT_EQ(raw.find("100 Continue"), std::string::npos) << c.name;
    EXPECT_NE(raw.find("connection: close\r\n"), std::string::npos) << c.name;
    EXPECT_TRUE(results[i]["closed"]) << c.name;
  }
}

// One connection that cannot be set up (its TLS state not made, say) costs nothing lasting: its
// place comes back, the cause is logged, and the next connection is served.
TEST_F(RemoteServerTest, AConnectionThatCannotBeSetUpLeavesTheServerAccepting) {
  std::atomic<int> setups{0};
  set_connection_setup_hook_for_tests([&] {
    if (setups++ == 0) throw std::runtime_error("no memory for the TLS state");
  });
  set_server_limits_for_tests({.connections_per_peer = 1});
  restart();
  testing::internal::CaptureStderr();
  json first = one({{"method", "GET"}, {"path", "/v1/hello"}});
  // The address's one place was given back.
  json second = one({{"method", "GET"}, {"path", "/v1/hello"}});
  std::string log = testing::internal::GetCapturedStderr();
  set_connection_setup_hook_for_tests({});
  EXPECT_TRUE(first.contains("error")) << first;
  EXPECT_EQ(second["status"], 200) << second;
  EXPECT_NE(log.find("could not set up the connection from 127.0.0.1: no memory for the TLS state"), std::string::npos)
      << log;
}

// The TCP sockets whose own port is `port` (the server's: listening or accepted), as /proc names them.
std::set<std::string> sockets_on_port(std::uint16_t port) {
  std::set<std::string> out;
  std::istringstream table(read_file("/proc/net/tcp"));
  std::string line;
  std::getline(table, line);  // the column names
  char hex_port[8];
  std::snprintf(hex_port, sizeof hex_port, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local.ends_with(hex_port)) out.insert("socket:[" + inode + "]");
  }
  return out;
}

// A program started while the server runs (as the web engine's helpers and the PDF child are)
// holds none of its sockets: neither the listening one nor an accepted connection.
TEST_F(RemoteServerTest, ChildProcessesInheritNoneOfTheServersSockets) {
  set_server_limits_for_tests({.first_byte = 60s, .handshake = 60s});  // the silent connection stays
  restart();
  int fd = connect_loopback(port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(eventually([&] { return (*state_->remote.remote_server.lock())->held_for_tests().connections == 1; }));
  const std::set<std::string> server = sockets_on_port(port_);
  EXPECT_GE(server.size(), 2u);  // the listening socket and the accepted one
  std::istringstream listing(run_program({"/bin/ls", "-l", "/proc/self/fd"}));
  std::string line, inherited;
  while (std::getline(listing, line)) {
    std::size_t at = line.find("socket:[");
    if (at != std::string::npos && server.contains(line.substr(at))) inherited += line + "\n";
  }
  EXPECT_EQ(inherited, "");
  ::close(fd);
}

TEST_F(RemoteServerTest, StartAndStop) {
  // Off: nothing listens and no certificate is made; an earlier failure is cleared.
  *state_->remote.remote_error.lock() = "old failure";
  set_setting("remote_enabled", "0");
  restart();
  EXPECT_FALSE(*state_->remote.remote_server.lock());
  EXPECT_FALSE(*state_->remote.remote_error.lock());
  EXPECT_FALSE(std::filesystem::exists(dir() / "remote" / "cert.der"));

  // Another program on the port: the start fails with the in-use text and nothing runs.
  set_setting("remote_enabled", "1");
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  auto error = start_remote_server(remote_host(state_));
  std::string in_use = "Port " + std::to_string(port_) + " is already in use by another program. Choose another port.";
  EXPECT_EQ(error, in_use);
  EXPECT_EQ(*state_->remote.remote_error.lock(), in_use);
  EXPECT_FALSE(*state_->remote.remote_server.lock());
  ::close(fd);

  // Then a good start; restarts with the same settings keep the certificate and never meet the
  // old socket, even with a connection open.
  restart();
  EXPECT_FALSE(*state_->remote.remote_error.lock());
  std::string fingerprint = (*state_->remote.remote_server.lock())->fingerprint();
  EXPECT_EQ(fingerprint, certificate_fingerprint(read_file(dir() / "remote" / "cert.der")));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(one({{"method", "GET"}, {"path", "/v1/hello"}})["status"], 200);
    restart();
    EXPECT_EQ((*state_->remote.remote_server.lock())->fingerprint(), fingerprint);
  }

  // Stop: the port is closed when the call returns; a second stop changes nothing.
  stop_remote_server(state_->remote);
  EXPECT_FALSE(*state_->remote.remote_server.lock());
  json r = one({{"method", "GET"}, {"path", "/v1/hello"}});
  EXPECT_TRUE(r["error"].get<std::string>().find("refused") != std::string::npos) << r;
  stop_remote_server(state_->remote);
  EXPECT_FALSE(*state_->remote.remote_server.lock());
}

// The start routine starts the server when the setting says so.
TEST_F(RemoteServerTest, StartRoutineStartsTheServer) {
  // The fixture's host started with the server off; a fresh program on the same store starts it.
  // (Its account is archived first: a sync worker would only try to reach a server that is not there.)
  {
    auto db = state_->main_db.lock();
    sql_execute(*db, "UPDATE accounts SET archive = 1");
  }
  stop_remote_server(state_->remote);
  state_.reset();
  start();
  state_ = host().shell().app_state();
  ASSERT_TRUE(*state_->remote.remote_server.lock());
  EXPECT_EQ(one({{"method", "GET"}, {"path", "/v1/hello"}})["status"], 200);
}

}  // namespace
}  // namespace qs::test
