// Hello, sign-in, resume and sign-out against the real server on 127.0.0.1, with curl and the
// Python client as the remote computer.
#include <chrono>
#include <regex>

#include "remote/clock.hpp"
#include "remote/remote_fixture.hpp"
#include "remote/tokens.hpp"
#include "store/db_fixture.hpp"
#include "util/files.hpp"

namespace qs::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const char* kHello = R"({"api":1,"name":"Quillstork","version":"0.1.0"})";
const char* kWrong = R"({"error":"That email address or password is not right"})";

bool is_token(const json& v) {
  return v.is_string() && std::regex_match(v.get<std::string>(), std::regex("[A-Za-z0-9_-]{43}"));
}

json body_of(const json& result) { return json::parse(result.at("body").get<std::string>()); }

TEST_F(RemoteServerTest, HelloWithCurlAndPython) {
  restart();
  EXPECT_EQ(curl({url("/v1/hello")}), kHello);
  std::string head = curl({"-I", url("/v1/hello")});
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("content-type: application/json"), std::string::npos) << head;

  json out = client(json::array({{{"method", "GET"}, {"path", "/v1/hello"}}}));
  EXPECT_EQ(out["results"][0]["status"], 200);
  EXPECT_EQ(out["results"][0]["body"], kHello);
  // The certificate presented is the one on disk, and the status holds its fingerprint.
  auto server = *state_->remote.remote_server.lock();
  ASSERT_TRUE(server);
  EXPECT_EQ(out["fingerprint"], server->fingerprint());
  EXPECT_EQ(server->port(), port_);
}

TEST_F(RemoteServerTest, ClientOfferingOnlyTls12IsRefusedAtTheHandshake) {
  restart();
  json r = one({{"method", "GET"}, {"path", "/v1/hello"}}, {"--tls-max", "1.2"});
  ASSERT_TRUE(r.contains("error")) << r;
  EXPECT_TRUE(r["error"].get<std::string>().starts_with("tls: ")) << r;
  EXPECT_THROW(curl({"--tls-max", "1.2", url("/v1/hello")}), std::runtime_error);
  EXPECT_EQ(curl({"--tlsv1.3", url("/v1/hello")}), kHello);
}

TEST_F(RemoteServerTest, SignInResumeAndSignOut) {
  restart();
  // A password sign-in that asks to be remembered.
  json r = one(post_json("/v1/login", login_body(kPassword, true)));
  ASSERT_EQ(r["status"], 200) << r;
  json b = body_of(r);
  EXPECT_TRUE(r["body"].get<std::string>().starts_with(R"({"account_id":)")) << r;
  EXPECT_EQ(b["account_id"], account_);
  EXPECT_EQ(b["accounts"], json::array({account_}));
  EXPECT_EQ(b["api"], 1);
  ASSERT_TRUE(is_token(b["token"]));
  ASSERT_TRUE(is_token(b["device_token"]));
  std::string token = b["token"], device_token = b["device_token"];
  {
    auto db = state_->main_db.lock();
    Stmt st = db->prepare(
        "SELECT account_id, device_id, token_hash, name, created, last_seen, last_addr FROM remote_devices");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_i64(0), account_);
    EXPECT_EQ(st.get_text(1), "dev-1");
    EXPECT_EQ(st.get_text(2), token_hash(device_token));
    EXPECT_EQ(st.get_text(3), "Ann's laptop");
    EXPECT_EQ(st.get_i64(4), st.get_i64(5));
    EXPECT_EQ(st.get_text(6), "127.0.0.1");
    EXPECT_FALSE(st.step());
  }

  // A second account joins the live session: no new token.
  std::int64_t second = add_account("bob@example.org", "password", "bob's secret");
  json join = login_body("bob's secret");
  join["email"] = "bob@example.org";
  r = one(post_json("/v1/login", join, token));
  ASSERT_EQ(r["status"], 200) << r;
  EXPECT_TRUE(body_of(r)["token"].is_null());
  EXPECT_EQ(body_of(r)["accounts"], json::array({account_, second}));
  EXPECT_TRUE(body_of(r)["device_token"].is_null());

  // Sign-out without "forget": the session ends, the remembered row stays and resumes.
  r = one({{"method", "POST"}, {"path", "/v1/logout"}, {"headers", {{"Authorization", "Bearer " + token}}}});
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["body"], "{}");
  EXPECT_TRUE(state_->remote.remote_sessions.lock()->empty());

  json resume = {{"device_id", "dev-1"}, {"device_name", "Ann's\nlaptop"}, {"tokens", {"unknown", device_token}}};
  r = one(post_json("/v1/resume", resume));
  ASSERT_EQ(r["status"], 200) << r;
  EXPECT_TRUE(r["body"].get<std::string>().starts_with(R"({"accounts":[)")) << r;
  EXPECT_EQ(body_of(r)["accounts"], json::array({account_}));
  std::string resumed = body_of(r)["token"];
  EXPECT_TRUE(is_token(resumed));
  EXPECT_EQ(state_->remote.remote_sessions.lock()->begin()->second.device_name, "Ann'slaptop");

  // The token of another device id does not resume.
  resume["device_id"] = "dev-2";
  EXPECT_EQ(one(post_json("/v1/resume", resume))["body"], kWrong);

  // Sign-out with "forget": the device's rows of this session's accounts go, so its token no longer
  // resumes.
  r = one(post_json("/v1/logout", {{"forget", true}}, resumed));
  EXPECT_EQ(r["body"], "{}");
  resume["device_id"] = "dev-1";
  r = one(post_json("/v1/resume", resume));
  EXPECT_EQ(r["status"], 401);
  EXPECT_EQ(r["body"], kWrong);
}

TEST_F(RemoteServerTest, ForgetOnALapsedSessionStillForgetsTheDevice) {
  restart();
  json b = body_of(one(post_json("/v1/login", login_body(kPassword, true))));
  advance_monotonic_clock_for_tests(43201s);
  json r = one(post_json("/v1/logout", {{"forget", true}}, b["token"].get<std::string>()));
  EXPECT_EQ(r["body"], "{}");
  auto db = state_->main_db.lock();
  EXPECT_EQ(query_int(*db, "SELECT count(*) FROM remote_devices"), 0);
}

TEST_F(RemoteServerTest, LockoutsWithGrowingWaits) {
  // The lock runs on the real clock too: a busy machine spends some of it on the requests made
  // since `since`, so the wait told lies between the lock's length less that time and less 1 s.
  auto expect_locked = [](const json& answer, int seconds, std::chrono::steady_clock::time_point since) {
    auto spent = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - since).count();
    int wait = json::parse(answer["body"].get<std::string>()).value("wait", 0);
    EXPECT_EQ(answer["status"], 429);
    EXPECT_LE(wait, seconds - 1);
    EXPECT_GE(wait, seconds - 1 - spent);
    EXPECT_EQ(answer["body"], "{\"error\":\"Too many tries. Wait " + std::to_string(wait) +
                                  " seconds and try again.\",\"wait\":" + std::to_string(wait) + "}");
  };
  restart();
  json tries = json::array();
  for (int i = 0; i < 5; ++i) tries.push_back(post_json("/v1/login", login_body("wrong")));
  tries.push_back(post_json("/v1/login", login_body(kPassword)));
  auto tried_at = std::chrono::steady_clock::now();
  json results = client(tries)["results"];
  for (int i = 0; i < 5; ++i) EXPECT_EQ(results[i]["body"], kWrong) << i;
  expect_locked(results[5], 30, tried_at);
  EXPECT_EQ(state_->remote.sign_in_log.lock()->size(), 5u);
  EXPECT_EQ(state_->remote.sign_in_log.lock()->front().email, "ann@example.org");

  // After the lock, each further failure locks for twice as long.
  for (int seconds : {60, 120, 240}) {
    advance_monotonic_clock_for_tests(std::chrono::seconds(seconds / 2));
    auto failed_at = std::chrono::steady_clock::now();
    EXPECT_EQ(one(post_json("/v1/login", login_body("wrong")))["body"], kWrong);
    expect_locked(one(post_json("/v1/login", login_body(kPassword))), seconds, failed_at);
  }
  // A resume from the same address is locked out too.
  EXPECT_EQ(
      one(post_json("/v1/resume", {{"device_id", "d"}, {"device_name", "n"}, {"tokens", json::array()}}))["status"],
      429);
  // Once the lock has passed, the right password signs in and clears both keys.
  advance_monotonic_clock_for_tests(240s);
  EXPECT_EQ(one(post_json("/v1/login", login_body(kPassword)))["status"], 200);
  tries = json::array();
  for (int i = 0; i < 4; ++i) tries.push_back(post_json("/v1/login", login_body("wrong")));
  tries.push_back(post_json("/v1/login", login_body(kPassword)));
  results = client(tries)["results"];
  EXPECT_EQ(results[4]["status"], 200);
}

TEST_F(RemoteServerTest, AccountThatDoesNotUsePasswordsNeverSignsIn) {
  std::int64_t oauth = add_account("oauth@example.org", "oauth2", "secret");
  (void)oauth;
  std::int64_t empty = add_account("empty@example.org", "password", "");
  (void)empty;
  restart();
  json a = login_body("secret");
  a["email"] = "oauth@example.org";
  json e = login_body("");
  e["email"] = "empty@example.org";
  json unknown = login_body(kPassword);
  unknown["email"] = "nobody@example.org";
  json results = client(
      json::array({post_json("/v1/login", a), post_json("/v1/login", e), post_json("/v1/login", unknown)}))["results"];
  for (const json& r : results) EXPECT_EQ(r["body"], kWrong) << r;
  EXPECT_EQ(state_->remote.sign_in_log.lock()->size(), 3u);
}

}  // namespace
}  // namespace qs::test
