// The route table of the remote interface.
#include "remote/events.hpp"
#include "remote/resume.hpp"
#include "remote/rpc.hpp"
#include "remote/server_core.hpp"
#include "remote/sign_in.hpp"
#include "remote/transfers.hpp"

namespace qs {

http::Router build_router(const RemoteHostPtr& host) {
  using http::Request;
  http::Router r;
  r.route("GET", "/v1/hello",
          [](Request&) -> asio::awaitable<http::Reply> { co_return http::json_reply(http::hello_body()); });
  r.route("POST", "/v1/login", [host](Request& req) { return handle_login(host, req); });
  r.route("POST", "/v1/resume", [host](Request& req) { return handle_resume(host, req); });
  r.route("POST", "/v1/logout", [host](Request& req) { return handle_logout(host, req); });
  r.route("POST", "/v1/rpc/{cmd}", [host](Request& req) { return handle_rpc(host, req); });
  r.route("GET", "/v1/events", [host](Request& req) { return serve_events(host, req); });
  r.route("GET", "/v1/attachment/{id}/{index}", [host](Request& req) { return serve_attachment(host, req); });
  r.route("POST", "/v1/upload", [host](Request& req) { return handle_upload(host, req); });
  return r;
}

}  // namespace qs
