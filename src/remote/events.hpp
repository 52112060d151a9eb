// The event stream GET "/v1/events": the application's change events as server-sent events, only
// those that concern the session's accounts, a "heartbeat" comment after 2 s of silence, the
// session looked at again every 15 s and with every event. Runs in its connection's task.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <utility>  // before Asio 1.74's awaitable.hpp, which needs it

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "remote/host.hpp"
#include "remote/router.hpp"

namespace qs {

// Whether an event with `payload` goes to a session holding `accounts`: by an integer
// "account_id"; otherwise by any integer of an "accounts" array; otherwise to everyone.
bool event_concerns(const nlohmann::json& payload, const std::vector<std::int64_t>& accounts);

// "event: {name}\ndata: {compact payload}\n\n"
std::string event_frame(const std::string& name, const nlohmann::json& payload);

boost::asio::awaitable<http::Reply> serve_events(RemoteHostPtr host, http::Request& req);

}  // namespace qs
