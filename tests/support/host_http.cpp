#include "support/host_http.hpp"

#include <poll.h>

#include <chrono>
#include <list>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "shell/assets.hpp"
#include "store/sealed.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"

namespace qs::test {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

namespace {

nlohmann::json window_json(const WindowRecord& w) {
  nlohmann::json j;
  j["label"] = w.spec.label;
  j["url"] = w.spec.url;
  j["title"] = w.title;
  j["width"] = w.spec.width;
  j["height"] = w.spec.height;
  j["min_size"] =
      w.spec.min_size ? nlohmann::json::array({w.spec.min_size->first, w.spec.min_size->second}) : nlohmann::json();
  j["resizable"] = w.spec.resizable;
  j["centred"] = w.spec.centred;
  j["file_drop"] = w.spec.file_drop;
  j["browser_args"] = w.spec.browser_args ? nlohmann::json(*w.spec.browser_args) : nlohmann::json();
  j["open"] = w.open;
  j["minimized"] = w.minimized;
  j["ops"] = w.ops;
  return j;
}

std::string query_value(std::string_view target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    if (pair.substr(0, name.size()) == name && pair.size() > name.size() && pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

}  // namespace

struct HostHttpServer::Impl {
  HeadlessHost& host;
  std::string key;
  net::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;
  std::atomic<bool> stopping{false};

  std::mutex mutex;
  std::condition_variable quit_changed;
  bool quit_asked = false;
  struct Connection {
    std::shared_ptr<tcp::socket> socket;
    std::thread thread;
  };
  std::list<Connection> connections;

  Impl(HeadlessHost& h, std::string k) : host(h), key(std::move(k)) {}

  void accept_loop() {
    while (!stopping) {
      pollfd p{acceptor.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      auto socket = std::make_shared<tcp::socket>(io);
      boost::system::error_code ec;
      acceptor.accept(*socket, ec);
      if (ec) continue;
      std::lock_guard l(mutex);
      if (stopping) break;
      connections.push_back(Connection{socket, std::thread([this, socket] { serve(*socket); })});
    }
  }

  void serve(tcp::socket& socket) {
    boost::beast::flat_buffer buffer;
    while (!stopping) {
      Request req;
      boost::system::error_code ec;
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      http::read(socket, buffer, parser, ec);
      if (ec) return;
      req = parser.release();
      Response res = handle(req);
      res.version(req.version());
      res.keep_alive(req.keep_alive());
      res.set(http::field::cache_control, "no-store");
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  static Response text(http::status status, std::string body, const char* type = "application/json") {
    Response res{status, 11};
    res.set(http::field::content_type, type);
    res.body() = std::move(body);
    return res;
  }

  Response handle(const Request& req) {
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    if (path.rfind("/__qs/", 0) == 0) {
      auto it = req.find("X-QS-Key");
      if (it == req.end() || std::string_view(it->value().data(), it->value().size()) != key)
        return text(http::status::forbidden, "\"refused\"");
      try {
        return bridge(req, path.substr(6), target);
      } catch (const std::exception& e) {
        return text(http::status::bad_request, json::json_string(e.what()));
      }
    }
    if (req.method() != http::verb::get) return text(http::status::method_not_allowed, "", "text/plain");
    auto asset = load_asset(path);
    if (!asset) return text(http::status::not_found, "not found", "text/plain");
    Response res = text(http::status::ok, std::move(asset->bytes), asset->mime.c_str());
    res.set("Content-Security-Policy", kContentSecurityPolicy);
    res.set("X-Content-Type-Options", "nosniff");
    return res;
  }

  Response bridge(const Request& req, std::string_view what, std::string_view target) {
    HeadlessShell& shell = host.shell();
    if (what == "invoke" && req.method() == http::verb::post) {
      auto body = nlohmann::json::parse(req.body());
      Answer a = host.call(body.at("cmd").get<std::string>(), body.value("args", std::string("{}")),
                           body.value("label", std::string("main")));
      return text(http::status::ok,
                  std::string("{\"ok\":") + (a.ok ? "true,\"value\":" : "false,\"error\":") + a.json + "}");
    }
    if (what == "events" && req.method() == http::verb::get) {
      std::size_t after = 0;
      std::string a = query_value(target, "after");
      if (!a.empty()) after = std::stoull(a);
      std::vector<EventRecord> events;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      do {
        events = shell.wait_events(after, std::chrono::milliseconds(200));
      } while (events.size() <= after && !stopping && std::chrono::steady_clock::now() < until);
      std::string out = "{\"next\":" + std::to_string(events.size()) + ",\"events\":[";
      for (std::size_t i = after; i < events.size(); ++i) {
        if (i > after) out += ",";
        out += "{\"name\":" + json::json_string(events[i].name) + ",\"payload\":" + events[i].payload_json + "}";
      }
      return text(http::status::ok, out + "]}");
    }
    if (what == "shell" && req.method() == http::verb::get) {
      nlohmann::json out;
      out["windows"] = nlohmann::json::array();
      for (const auto& w : shell.windows()) out["windows"].push_back(window_json(w));
      auto code = shell.exit_code();
      out["exit_code"] = code ? nlohmann::json(*code) : nlohmann::json();
      out["tray"] = shell.tray_built();
      return text(http::status::ok, out.dump());
    }
    if (what == "emit" && req.method() == http::verb::post) {
      auto body = nlohmann::json::parse(req.body());
      AppStatePtr state = shell.app_state();
      if (!state) return text(http::status::conflict, "\"the start routine has not run\"");
      state->emit(body.at("name").get<std::string>(), body.value("payload", nlohmann::json()));
      return text(http::status::ok, "null");
    }
    if (what == "quit" && req.method() == http::verb::post) {
      {
        std::lock_guard l(mutex);
        quit_asked = true;
      }
      quit_changed.notify_all();
      return text(http::status::ok, "null");
    }
    return text(http::status::not_found, "\"no such bridge call\"");
  }

  void stop() {
    stopping = true;
    if (accept_thread.joinable()) accept_thread.join();
    std::list<Connection> closing;
    {
      std::lock_guard l(mutex);
      closing.swap(connections);
    }
    for (auto& c : closing) {
      boost::system::error_code ec;
      c.socket->shutdown(tcp::socket::shutdown_both, ec);
    }
    for (auto& c : closing) c.thread.join();
    boost::system::error_code ec;
    acceptor.close(ec);
  }
};

HostHttpServer::HostHttpServer(HeadlessHost& host, std::uint16_t port) {
  auto bytes = random_array<16>();
  key_ = to_hex(bytes.data(), bytes.size());
  impl_ = std::make_unique<Impl>(host, key_);
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

HostHttpServer::~HostHttpServer() { impl_->stop(); }

std::string HostHttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + "/";
}

void HostHttpServer::wait_for_quit(const std::atomic<bool>& interrupted) {
  std::unique_lock l(impl_->mutex);
  while (!impl_->quit_asked && !interrupted) impl_->quit_changed.wait_for(l, std::chrono::milliseconds(200));
}

}  // namespace qs::test
