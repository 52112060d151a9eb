#include "remote/events.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "remote/sessions.hpp"
#include "util/json_write.hpp"

namespace qs {

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kCheckEvery{15};
constexpr std::chrono::seconds kKeepAliveAfter{2};
// The bus wakes no coroutine, so a stream looks at it this often; the latency of an event.
constexpr std::chrono::milliseconds kPollEvery{40};

constexpr std::string_view kHeartbeat = ": heartbeat\n\n";

std::optional<std::int64_t> integer_member(const nlohmann::json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return std::nullopt;
}

bool holds(const std::vector<std::int64_t>& accounts, std::int64_t id) {
  return std::find(accounts.begin(), accounts.end(), id) != accounts.end();
}

struct StreamState {
  RemoteHostPtr host;
  std::string token;
  std::unique_ptr<EventBus::Subscription> subscription;
  std::function<bool()> server_stopped;
  Clock::time_point next_check;  // due at once: the session is looked at again first
  Clock::time_point next_heartbeat;
};

asio::awaitable<std::optional<std::string>> next_piece(std::shared_ptr<StreamState> s) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    if (s->server_stopped && s->server_stopped()) co_return std::nullopt;
    const Clock::time_point now = Clock::now();
    if (now >= s->next_check) {
      if (!session_accounts(s->host->remote.remote_sessions, s->token)) co_return std::nullopt;
      s->next_check = now + kCheckEvery;
    }
    EventBus::Subscription::Item item = s->subscription->next(std::chrono::milliseconds(0));
    if (item.missed > 0) {
      s->next_heartbeat = Clock::now() + kKeepAliveAfter;
      co_return event_frame("mail-changed", nlohmann::json{{"account_id", nullptr}});
    }
    if (item.event) {
      auto accounts = session_accounts(s->host->remote.remote_sessions, s->token);
      if (!accounts) co_return std::nullopt;
      const nlohmann::json& payload = *item.event->payload;
      if (event_concerns(payload, *accounts)) {
        s->next_heartbeat = Clock::now() + kKeepAliveAfter;
        co_return event_frame(item.event->name, payload);
      }
      continue;
    }
    if (now >= s->next_heartbeat) {
      s->next_heartbeat = now + kKeepAliveAfter;
      co_return std::string(kHeartbeat);
    }
    timer.expires_after(kPollEvery);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace

bool event_concerns(const nlohmann::json& payload, const std::vector<std::int64_t>& accounts) {
  if (!payload.is_object()) return true;
  if (auto it = payload.find("account_id"); it != payload.end()) {
    if (auto id = integer_member(*it)) return holds(accounts, *id);
  }
  auto list = payload.find("accounts");
  if (list == payload.end() || !list->is_array()) return true;
  return std::any_of(list->begin(), list->end(), [&](const nlohmann::json& e) {
    auto id = integer_member(e);
    return id && holds(accounts, *id);
  });
}

std::string event_frame(const std::string& name, const nlohmann::json& payload) {
  return "event: " + name + "\ndata: " + json::write_compact(payload) + "\n\n";
}

asio::awaitable<http::Reply> serve_events(RemoteHostPtr host, http::Request& req) {
  std::optional<std::string> token = http::bearer_token(req.head);
  if (!token || !session_accounts(host->remote.remote_sessions, *token) || !host->event_bus)
    co_return http::signed_out_reply();
  req.mark_signed_in();
  auto state = std::make_shared<StreamState>();
  state->host = host;
  state->token = *token;
  state->subscription = host->event_bus->subscribe();
  state->server_stopped = req.server_stopped;
  state->next_check = Clock::now();
  state->next_heartbeat = Clock::now() + kKeepAliveAfter;
  http::Reply reply;
  reply.headers = {{"content-type", "text/event-stream"}};
  reply.stream = [state] { return next_piece(state); };
  co_return reply;
}

}  // namespace qs
