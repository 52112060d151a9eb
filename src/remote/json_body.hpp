// The JSON body reader of the sign-in, resume and sign-out routes: the content type must name
// JSON (415 otherwise, body unread), the body must arrive within the route's limit (413 / 400),
// parse as one JSON text (400) and fit the request record (422). Runs in the request's task.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <utility>  // before Asio 1.74's awaitable.hpp, which needs it

#include <boost/asio/awaitable.hpp>

#include "remote/router.hpp"
#include "util/json_read.hpp"

namespace qs::http {

// "application/json", or any "application/…+json", letter case ignored, parameters allowed.
bool is_json_content_type(std::string_view value);

// Steps 2 and 3: the body under `limit`, parsed with its members as written (a repeated member is
// then a shape error of the record). A rejection is the reply to give.
boost::asio::awaitable<std::variant<json::Value, Reply>> read_json_value(Request& req, std::size_t limit);

// Step 1's rejection: 415.
Reply json_content_type_reply();

// Step 4's rejection: 422 with the reader's message.
Reply wrong_shape_reply(const std::string& detail);

// All four steps into a record.
template <class T>
boost::asio::awaitable<std::variant<T, Reply>> read_json_body(Request& req, const json::RecordReader<T>& reader,
                                                              std::size_t limit = kDefaultBodyLimit) {
  const std::string* ct = req.head.header("content-type");
  if (!ct || !is_json_content_type(*ct)) co_return json_content_type_reply();
  auto value = co_await read_json_value(req, limit);
  if (auto* refused = std::get_if<Reply>(&value)) co_return std::move(*refused);
  try {
    co_return reader.read(std::get<json::Value>(value));
  } catch (const JsonError& e) {
    co_return wrong_shape_reply(e.what());
  }
}

}  // namespace qs::http
