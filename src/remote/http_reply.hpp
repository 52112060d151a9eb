// Replies of the remote interface and the rules every handler shares: the bearer-token rule, the
// JSON reply, the error reply {"error": text}, the hello body, and the framework's plain-text
// rejections. Pure; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <utility>  // before Asio 1.74's awaitable.hpp, which needs it

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "remote/http_request.hpp"

namespace qs::http {

// A body sent piece by piece as it is made (the event stream): each call gives the next bytes, or
// none once the body has ended. The connection stops asking when the server stops or the client
// goes.
using BodyStream = std::function<boost::asio::awaitable<std::optional<std::string>>()>;

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides content-length and date
  std::string body;
  BodyStream stream;  // when set, sent chunked instead of `body`, and the connection closes after it
};

// Status 200, "application/json", the value as compact JSON (members in byte order of their names).
Reply json_reply(const nlohmann::json& value);
// {"error": text} with the given status.
Reply error_reply(int status, std::string_view text);
// A rejection of the body readers: plain text, "text/plain; charset=utf-8".
Reply plain_reply(int status, std::string text);
// No body and no content type (404, 405, and the reader's own 400/414/431).
Reply empty_reply(int status);

Reply signed_out_reply();
// 413 "Failed to buffer the request body: length limit exceeded".
Reply too_large_reply();
// 503 with "Retry-After: 1" and no body: the server holds as many request bodies as it may.
Reply busy_reply();
Reply failed_job_reply();

// {"api":1,"name":"Quillstork","version":"0.1.0"}; the sign-in replies add their members to it.
nlohmann::json hello_body();

// The session token of the first "Authorization" header: "Bearer " (this case, one space), then
// 1 to 128 bytes once surrounding spaces and tabs are trimmed; none for anything else.
std::optional<std::string> bearer_token(const RequestHead& head);

// The status line, the reply's headers, content-length, date, and the body unless `head_only`
// (a HEAD request keeps the length of the GET body). `close` adds "connection: close".
std::string serialize_reply(const Reply& reply, bool head_only, bool close);
// The head of a streamed reply: chunked, "connection: close".
std::string serialize_stream_head(const Reply& reply);
// One piece of a chunked body; the empty piece is the end.
std::string chunk(std::string_view bytes);
// "Mon, 14 Dec 2026 10:42:25 GMT"
std::string http_date();
std::string_view reason_phrase(int status);

}  // namespace qs::http
