// The remote interface's router: routes by method and path (a "{name}" segment matches one path
// segment), 404 for an unknown path, 405 with an Allow header for another method, HEAD served by
// the GET handler. Built once per server start and read-only afterwards; requests of every
// connection use it at once.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <utility>  // before Asio 1.74's awaitable.hpp, which needs it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "remote/http_reply.hpp"
#include "remote/http_request.hpp"
#include "remote/limits.hpp"

namespace qs::http {

// A body as the route's limit allowed it, or the rejection to answer (413; 400 when it did not
// arrive; 503 when the server holds too many bodies already).
struct BodyRead {
  std::optional<std::string> bytes;
  Reply rejection;
};

// The connection's side of one request's body; a handler reads it at most once, after it has
// checked whatever the head alone decides (a route's token first). Handlers that answer without
// reading it make the connection close after their reply.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual boost::asio::awaitable<BodyRead> read(std::size_t limit) = 0;
};

struct Request {
  const RequestHead& head;
  boost::asio::ip::tcp::endpoint peer;  // the same for every request of a connection
  std::vector<std::string> params;      // the "{…}" segments, percent-decoded bytes
  BodySource& body;
  std::function<bool()> server_stopped;  // true once this server start is stopping
  // Call once the request showed a valid token (or signed in): the connection then keeps its
  // place when the server is full.
  std::function<void()> signed_in;

  void mark_signed_in() const {
    if (signed_in) signed_in();
  }
};

using Handler = std::function<boost::asio::awaitable<Reply>(Request&)>;

class Router {
 public:
  Router& route(std::string method, std::string pattern, Handler handler);

  struct Match {
    const Handler* handler = nullptr;  // nullptr: answer `refusal`
    std::vector<std::string> params;
    Reply refusal;
  };
  // HEAD matches a GET route.
  Match match(std::string_view method, std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  static bool match_path(const Route& r, std::string_view path, std::vector<std::string>& params);
  std::vector<Route> routes_;
};

// Percent-decoding of one path segment; "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s);

}  // namespace qs::http
