// The request reader, the reply helpers, the content-type test and the router, as tables.
#include <gtest/gtest.h>

#include "remote/http_reply.hpp"
#include "remote/http_request.hpp"
#include "remote/json_body.hpp"
#include "remote/router.hpp"

namespace qs::http {
namespace {

using Kind = HeadResult::Kind;

struct HeadCase {
  const char* name;
  std::string input;
  Kind kind;
  int status = 0;
};

std::vector<HeadCase> head_cases() {
  std::string many_fields = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 100; ++i) many_fields += "X-" + std::to_string(i) + ": v\r\n";
  return {
      {"simple", "GET /v1/hello HTTP/1.1\r\nHost: x\r\n\r\n", Kind::Done},
      {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", Kind::Done},
      {"leading empty line", "\r\nGET / HTTP/1.0\r\n\r\n", Kind::Done},
      {"one hundred fields", many_fields + "\r\n", Kind::Done},
      {"one hundred and one fields", many_fields + "X-last: v\r\n\r\n", Kind::Refused, 431},
      {"longest target", "GET /" + std::string(65533, 'a') + " HTTP/1.1\r\n\r\n", Kind::Done},
      {"target one byte too long", "GET /" + std::string(65534, 'a') + " HTTP/1.1\r\n\r\n", Kind::Refused, 414},
      {"head over the buffer", "GET / HTTP/1.1\r\nX: " + std::string(417800, 'a') + "\r\n\r\n", Kind::Refused, 431},
      {"http2 preface", std::string(kHttp2Preface), Kind::Http2},
      {"bad method", "G(T / HTTP/1.1\r\n\r\n", Kind::Refused, 400},
      {"bad version", "GET / HTTP/2.0\r\n\r\n", Kind::Refused, 400},
      {"two spaces", "GET  / HTTP/1.1\r\n\r\n", Kind::Refused, 400},
      {"control in target", "GET /a\x01 HTTP/1.1\r\n\r\n", Kind::Refused, 400},
      {"space before colon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", Kind::Refused, 400},
      {"folded field", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", Kind::Refused, 400},
      {"lone carriage return", "GET / HTTP/1.1\r\nA: b\rc\r\n\r\n", Kind::Refused, 400},
      {"two different lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", Kind::Refused,
       400},
      {"signed length", "POST / HTTP/1.1\r\nContent-Length: +1\r\n\r\n", Kind::Refused, 400},
      {"unknown coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", Kind::Refused, 400},
  };
}

TEST(HeadReader, Cases) {
  for (const HeadCase& c : head_cases()) {
    HeadReader reader;
    RequestHead head;
    HeadResult r = reader.read(c.input, head);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.kind == Kind::Done) {
      EXPECT_EQ(r.consumed, c.input.size()) << c.name;
    }
  }
}

// Every prefix of a good head needs more, fed byte by byte to one reader as a slow client would.
TEST(HeadReader, EveryPrefixNeedsMore) {
  for (const HeadCase& c : head_cases()) {
    if (c.kind != Kind::Done || c.input.size() > 5000) continue;
    HeadReader reader;
    RequestHead head;
    for (size_t n = 1; n < c.input.size(); ++n) {
      ASSERT_EQ(reader.read(std::string_view(c.input).substr(0, n), head).kind, Kind::NeedMore)
          << c.name << " at " << n;
    }
    EXPECT_EQ(reader.read(c.input, head).kind, Kind::Done) << c.name;
  }
}

TEST(HeadReader, FieldsAndFraming) {
  HeadReader reader;
  RequestHead head;
  std::string in =
      "POST http://host:1/v1/rpc/x?y=1 HTTP/1.1\r\nAuthorization:  Bearer abc \r\nauthorization: second\r\n"
      "Content-Length: 5\r\nExpect: 100-continue\r\nConnection: close\r\n\r\nhello";
  HeadResult r = reader.read(in, head);
  ASSERT_EQ(r.kind, Kind::Done);
  EXPECT_EQ(in.substr(r.consumed), "hello");
  EXPECT_EQ(head.path, "/v1/rpc/x");
  EXPECT_EQ(head.query, "y=1");
  EXPECT_EQ(*head.header("AUTHORIZATION"), "Bearer abc");
  EXPECT_EQ(head.framing, BodyFraming::Length);
  EXPECT_EQ(head.content_length, 5u);
  EXPECT_TRUE(head.expect_continue);
  EXPECT_FALSE(head.keep_alive);

  HeadReader r2;
  ASSERT_EQ(r2.read("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", head).kind,
            Kind::Done);
  EXPECT_EQ(head.framing, BodyFraming::Chunked);
  EXPECT_FALSE(head.keep_alive);  // both framings: served once, then closed
  HeadReader r3;
  ASSERT_EQ(r3.read("GET / HTTP/1.0\r\n\r\n", head).kind, Kind::Done);
  EXPECT_FALSE(head.keep_alive);
}

TEST(ChunkedDecoder, Cases) {
  struct Case {
    const char* name;
    std::string input;
    ChunkedDecoder::Result::Kind kind;
    std::string body;
  };
  using K = ChunkedDecoder::Result::Kind;
  const Case cases[] = {
      {"two chunks", "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\nNEXT", K::Done, "hello world"},
      {"trailer fields", "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", K::Done, "abc"},
      {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", K::Done, "0123456789"},
      {"no size", "\r\n", K::Malformed, ""},
      {"bad data end", "3\r\nabcX\r\n", K::Malformed, "abc"},
      {"huge size", "1000000000000000\r\n", K::Malformed, ""},
      {"unfinished", "5\r\nhel", K::NeedMore, "hel"},
  };
  for (const Case& c : cases) {
    ChunkedDecoder d;
    std::string out;
    auto r = d.feed(c.input, out);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(out, c.body) << c.name;
    if (c.kind == K::Done) {
      EXPECT_EQ(c.input.substr(r.consumed), std::string(c.input.ends_with("NEXT") ? "NEXT" : ""));
    }
  }
  // Fed one byte at a time, the same body comes out.
  ChunkedDecoder d;
  std::string out;
  std::string in = "5\r\nhello\r\n0\r\n\r\n";
  for (size_t i = 0; i < in.size(); ++i) {
    auto r = d.feed(std::string_view(in).substr(i, 1), out);
    ASSERT_EQ(r.consumed, 1u);
    EXPECT_EQ(r.kind, i + 1 == in.size() ? K::Done : K::NeedMore);
  }
  EXPECT_EQ(out, "hello");
}

TEST(BearerToken, Cases) {
  struct Case {
    const char* name;
    std::vector<Header> headers;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"plain", {{"Authorization", "Bearer abc"}}, "abc"},
      {"spaces around", {{"Authorization", "Bearer   abc  \t"}}, "abc"},
      {"lower-case scheme", {{"Authorization", "bearer abc"}}, std::nullopt},
      {"nothing after", {{"Authorization", "Bearer"}}, std::nullopt},
      {"spaces only", {{"Authorization", "Bearer    "}}, std::nullopt},
      {"128 bytes", {{"Authorization", "Bearer " + std::string(128, 't')}}, std::string(128, 't')},
      {"129 bytes", {{"Authorization", "Bearer " + std::string(129, 't')}}, std::nullopt},
      {"byte above 0x7f", {{"Authorization", "Bearer ab\x80"}}, std::nullopt},
      {"first of two", {{"Authorization", "Bearer one"}, {"Authorization", "Bearer two"}}, "one"},
      {"none", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    RequestHead head;
    head.headers = c.headers;
    EXPECT_EQ(bearer_token(head), c.token) << c.name;
  }
}

TEST(JsonContentType, Cases) {
  const std::pair<const char*, bool> cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"APPLICATION/JSON", true},
      {"application/problem+json", true},
      {"text/plain", false},
      {"application/jsonx", false},
      {"application/+json", false},
      {"application/json; charset", false},
      {"application/json\x01", false},
      {"json", false},
      {"application/json;charset=\"a\"", true},
  };
  for (auto [value, json] : cases) EXPECT_EQ(is_json_content_type(value), json) << value;
}

TEST(Replies, ExactBodies) {
  EXPECT_EQ(error_reply(401, "signed-out").body, R"({"error":"signed-out"})");
  EXPECT_EQ(error_reply(400, "a \"quote\"\nline").body, R"({"error":"a \"quote\"\nline"})");
  EXPECT_EQ(json_reply(hello_body()).body, R"({"api":1,"name":"Quillstork","version":"0.1.0"})");
  std::string wire = serialize_reply(json_reply(hello_body()), true, false);
  EXPECT_TRUE(wire.starts_with("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 47\r\n")) << wire;
  EXPECT_TRUE(wire.ends_with("GMT\r\n\r\n")) << wire;
}

TEST(Router, Matching) {
  Router r;
  auto none = [](Request&) -> boost::asio::awaitable<Reply> { co_return empty_reply(200); };
  r.route("GET", "/v1/hello", none).route("POST", "/v1/login", none).route("POST", "/v1/rpc/{cmd}", none);
  r.route("GET", "/v1/attachment/{id}/{index}", none);
  struct Case {
    const char* method;
    const char* path;
    int refusal;  // 0: a handler
    const char* allow;
  };
  const Case cases[] = {
      {"GET", "/v1/hello", 0, nullptr},     {"HEAD", "/v1/hello", 0, nullptr},
      {"GET", "/v1/hello/", 404, nullptr},  {"GET", "/v1/attachment/5", 404, nullptr},
      {"GET", "/", 404, nullptr},           {"GET", "/v1/rpc/get_accounts", 405, "POST"},
      {"DELETE", "/v1/login", 405, "POST"}, {"POST", "/v1/hello", 405, "GET,HEAD"},
      {"POST", "/v1/rpc/", 404, nullptr},   {"GET", "/v1/attachment/1/2", 0, nullptr},
  };
  for (const Case& c : cases) {
    auto m = r.match(c.method, c.path);
    EXPECT_EQ(m.handler == nullptr, c.refusal != 0) << c.method << " " << c.path;
    if (!c.refusal) continue;
    EXPECT_EQ(m.refusal.status, c.refusal) << c.path;
    EXPECT_TRUE(m.refusal.body.empty());
    if (c.allow) {
      ASSERT_EQ(m.refusal.headers.size(), 1u);
      EXPECT_EQ(m.refusal.headers[0].second, c.allow);
    }
  }
  EXPECT_EQ(r.match("POST", "/v1/rpc/a%2Fb").params, std::vector<std::string>{"a/b"});
}

}  // namespace
}  // namespace qs::http
