// The route table of the remote interface.
#include "remote/resume.hpp"
#include "remote/server_core.hpp"
#include "remote/sign_in.hpp"

namespace qs {

http::Router build_router(const RemoteHostPtr& host) {
  using http::Request;
  http::Router r;
  r.route("GET", "/v1/hello", [](Request&) -> asio::awaitable<http::Reply> { co_return http::json_reply(http::hello_body()); });
  r.route("POST", "/v1/login", [host](Request& req) { return handle_login(host, req); });
  r.route("POST", "/v1/resume", [host](Request& req) { return handle_resume(host, req); });
  r.route("POST", "/v1/logout", [host](Request& req) { return handle_logout(host, req); });
  return r;
}

}  // namespace qs
