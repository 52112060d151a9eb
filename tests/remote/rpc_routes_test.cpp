// The HTTP side of the request interface, the attachment and upload routes and the event stream
// against the real server: exact refusals, what is checked before what, the upload allowance of a
// session, and the event filter.
#include <gtest/gtest.h>

#include "remote/events.hpp"
#include "remote/remote_fixture.hpp"
#include "remote/sessions.hpp"
#include "remote/tokens.hpp"
#include "remote/transfers.hpp"

namespace qs::test {
namespace {

using nlohmann::json;

const std::string kPlain = "text/plain; charset=utf-8";
const std::string kJson = "application/json";

json req(const std::string& method, const std::string& path, const std::optional<std::string>& token,
         const std::optional<std::string>& body = std::nullopt) {
  json headers = json::array();
  if (token) headers.push_back({"Authorization", "Bearer " + *token});
  json r = {{"method", method}, {"path", path}, {"headers", headers}};
  if (body) r["body"] = *body;
  return r;
}

class RemoteRoutes : public RemoteServerTest {
 protected:
  std::string sign_in() {
    json r = one(post_json("/v1/login", login_body(kPassword)));
    EXPECT_EQ(r["status"], 200) << r;
    return json::parse(r["body"].get<std::string>())["token"];
  }
};

TEST_F(RemoteRoutes, RefusalsInTheirOrder) {
  restart();
  const std::string token = sign_in();
  struct Case {
    std::string name;
    json request;
    int status;
    std::string content_type;
    std::string body;
  };
  const Case cases[] = {
      {"unknown command, no token", req("POST", "/v1/rpc/get_everything", std::nullopt, "{}"), 404, kJson,
       R"({"error":"Unknown request"})"},
      {"unknown command, token", req("POST", "/v1/rpc/Get_accounts", token, "{}"), 404, kJson,
       R"({"error":"Unknown request"})"},
      {"no token", req("POST", "/v1/rpc/get_accounts", std::nullopt, "{}"), 401, kJson, R"({"error":"signed-out"})"},
      {"unknown token", req("POST", "/v1/rpc/get_accounts", std::string("abc"), "{}"), 401, kJson,
       R"({"error":"signed-out"})"},
      {"not json, no token", req("POST", "/v1/rpc/get_accounts", std::nullopt, "{"), 401, kJson,
       R"({"error":"signed-out"})"},
      {"not json", req("POST", "/v1/rpc/get_accounts", token, "{"), 400, kJson, R"({"error":"Unexpected request"})"},
      {"empty body, record", req("POST", "/v1/rpc/get_message", token), 400, kJson,
       R"({"error":"Unexpected request: missing field `id`"})"},
      {"null body, no record", req("POST", "/v1/rpc/get_settings", token, "null"), 200, kJson, "{}"},
      {"cmd not UTF-8", req("POST", "/v1/rpc/%FF", token, "{}"), 400, kPlain, "Invalid URL: Invalid UTF-8 in `cmd`"},
      {"attachment id not a number, no token", req("GET", "/v1/attachment/abc/0", std::nullopt), 400, kPlain,
       "Invalid URL: Cannot parse value at index 0 with value `abc` to a `i64`"},
      {"attachment index -1", req("GET", "/v1/attachment/5/-1", token), 400, kPlain,
       "Invalid URL: Cannot parse value at index 1 with value `-1` to a `u64`"},
      {"attachment, no token", req("GET", "/v1/attachment/+42/0", std::nullopt), 401, kJson,
       R"({"error":"signed-out"})"},
      {"attachment of no message", req("GET", "/v1/attachment/-5/0", token), 400, kJson,
       R"({"error":"That message is no longer available"})"},
      {"upload without name, no token", req("POST", "/v1/upload", std::nullopt, "x"), 400, kPlain,
       "Failed to deserialize query string: missing field `name`"},
      {"upload, name twice", req("POST", "/v1/upload?name=a&name=b", token, "x"), 400, kPlain,
       "Failed to deserialize query string: duplicate field `name`"},
      {"upload, no token", req("POST", "/v1/upload?other=1&name=x", std::nullopt, "x"), 401, kJson,
       R"({"error":"signed-out"})"},
      {"events, no token", req("GET", "/v1/events", std::nullopt), 401, kJson, R"({"error":"signed-out"})"},
      {"events, unknown token", req("GET", "/v1/events", std::string("abc")), 401, kJson, R"({"error":"signed-out"})"},
  };
  json reqs = json::array();
  for (const Case& c : cases) reqs.push_back(c.request);
  json results = client(reqs)["results"];
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const json& r = results[i];
    ASSERT_TRUE(r.contains("status")) << c.name << ": " << r;
    EXPECT_EQ(r["status"], c.status) << c.name;
    EXPECT_EQ(r["content_type"], c.content_type) << c.name;
    EXPECT_EQ(r["body"], c.body) << c.name;
  }
}

TEST_F(RemoteRoutes, UploadsStayWithinTheSessionsAllowance) {
  restart();
  const std::string token = sign_in();
  json r = one(req("POST", "/v1/upload?name=", token, ""));
  ASSERT_EQ(r["status"], 200) << r;
  json up = json::parse(r["body"].get<std::string>());
  EXPECT_EQ(up["name"], "attachment");
  EXPECT_EQ(up["size"], 0);
  EXPECT_EQ(std::filesystem::file_size(up["path"].get<std::string>()), 32u);
  json second = json::parse(one(req("POST", "/v1/upload?name=", token, ""))["body"].get<std::string>());
  EXPECT_NE(second["path"], up["path"]);  // a folder for each upload

  // Ten bytes short of 1 GiB: ten more pass, eleven do not, and the refused bytes are not counted.
  {
    auto sessions = state_->remote.remote_sessions.lock();
    sessions->at(token_hash(token)).uploaded = kSessionUploadLimit - 10;
  }
  r = one(req("POST", "/v1/upload?name=big", token, std::string(11, 'x')));
  EXPECT_EQ(r["status"], 413);
  EXPECT_EQ(r["body"],
            R"({"error":"That is more than can be attached in one session. Disconnect and connect again."})");
  r = one(req("POST", "/v1/upload?name=my+report%202.pdf", token, std::string(10, 'x')));
  EXPECT_EQ(r["status"], 200) << r;
  EXPECT_NE(r["body"].get<std::string>().find(R"("name":"my report 2.pdf","size":10})"), std::string::npos) << r;
  EXPECT_EQ(one(req("POST", "/v1/upload?name=one", token, "x"))["status"], 413);  // used up exactly
}

TEST(EventFilter, ByAccountIdThenByAccounts) {
  const std::vector<std::int64_t> session = {1, 2};
  const std::pair<const char*, bool> cases[] = {
      {R"({"account_id":1})", true},
      {R"({"account_id":3})", false},
      {R"({"account_id":3,"accounts":[1]})", false},
      {R"({"account_id":null,"accounts":[2,5]})", true},
      {R"({"account_id":null,"accounts":[]})", false},
      {R"({"account_id":null,"accounts":["1"]})", false},
      {R"({"account_id":null})", true},
      {R"({"state":"idle"})", true},
      {R"({"account_id":"1"})", true},
      {R"({"account_id":1.0,"accounts":[7]})", false},
      {R"({"account_id":18446744073709551615,"accounts":[2]})", true},
      {R"({"accounts":"1"})", true},
      {R"([1,2])", true},
  };
  for (const auto& [payload, forwarded] : cases)
    EXPECT_EQ(event_concerns(json::parse(payload), session), forwarded) << payload;
  EXPECT_EQ(event_frame("sync-status", json::parse(R"({"state":"idle","account_id":2,"text":"x"})")),
            "event: sync-status\ndata: {\"account_id\":2,\"state\":\"idle\",\"text\":\"x\"}\n\n");
}

TEST(FileNames, EncodedForTheHeader) {
  const std::pair<const char*, const char*> cases[] = {
      {"a_b_c.txt", "a_b_c.txt"},
      {"Ünïcode (1).pdf", "%C3%9Cn%C3%AFcode (1).pdf"},
      {"x+y;z~.tar.gz", "x%2By%3Bz~.tar.gz"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(encode_file_name(in), out) << in;
  EXPECT_EQ(content_disposition("Ünïcode (1).pdf"), "attachment; filename*=UTF-8''%C3%9Cn%C3%AFcode%20%281%29.pdf");
  EXPECT_EQ(content_disposition("a\"b;c'd.txt"), "attachment; filename*=UTF-8''a%22b%3Bc%27d.txt");
}

TEST(PathIntegers, SignsDigitsAndRange) {
  EXPECT_EQ(parse_path_i64("+42"), 42);
  EXPECT_EQ(parse_path_i64("-5"), -5);
  EXPECT_EQ(parse_path_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_path_i64("9223372036854775808"), std::nullopt);
  for (const char* bad : {"", "+", "-", "1 ", " 1", "0x1", "1e3", "++1", "abc"})
    EXPECT_EQ(parse_path_i64(bad), std::nullopt) << bad;
  EXPECT_EQ(parse_path_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_path_u64("-1"), std::nullopt);
  EXPECT_EQ(parse_path_u64("+0"), 0u);
}

}  // namespace
}  // namespace qs::test
