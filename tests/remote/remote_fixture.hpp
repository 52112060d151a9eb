// The real program (headless host, real start routine) with its remote server on a free port of
// 127.0.0.1, one password account in the test keyring, and the Python client of this folder as
// the remote computer. Needs the private keyring of with_keyring.sh.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>

#include "commands/host_fixture.hpp"
#include "remote/server.hpp"
#include "remote/texts.hpp"
#include "shell/remote_host.hpp"
#include "store/accounts.hpp"
#include "store/settings.hpp"
#include "support/child_process.hpp"
#include "support/line_stream.hpp"

namespace qs::test {

inline std::uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Starts the remote server of `state` on `port`, stored as its setting first. A port found free can
// be taken (a connection elsewhere given it as its own) before the server binds it: then another
// free port is tried, and `port` holds the one the server listens on.
inline std::optional<std::string> start_on_free_port(const AppStatePtr& state, std::uint16_t& port) {
  for (int attempt = 0;; ++attempt) {
    {
      auto db = state->main_db.lock();
      write_setting(*db, "remote_port", std::to_string(port));
    }
    std::optional<std::string> error = start_remote_server(remote_host(state));
    if (!error || *error != remote_texts::port_in_use(port) || attempt == 20) return error;
    port = free_port();
  }
}

inline const std::string kClient = std::string(QS_SOURCE_DIR) + "/tests/remote/remote_client.py";

class RemoteServerTest : public HostTest {
 protected:
  static constexpr const char* kPassword = "correct horse battery";

  void SetUp() override {
    HostTest::SetUp();
    start();
    state_ = host().shell().app_state();
    ASSERT_TRUE(state_);
    port_ = free_port();
    set_setting("remote_enabled", "1");
    set_setting("remote_port", std::to_string(port_));
    account_ = add_account("Ann@Example.org", "password", kPassword);
  }
  void TearDown() override {
    stop_remote_server(state_->remote);
    set_server_limits_for_tests({});
    state_.reset();
    HostTest::TearDown();
  }

  void set_setting(const std::string& key, const std::string& value) {
    auto db = state_->main_db.lock();
    write_setting(*db, key, value);
  }
  std::int64_t add_account(const std::string& email, const std::string& auth_type, const std::string& password) {
    std::int64_t id;
    {
      auto db = state_->main_db.lock();
      sql_execute(*db,
                  "INSERT INTO accounts(name, email, auth_type, username, imap_host, imap_port, imap_security, "
                  "smtp_host, smtp_port, smtp_security) VALUES('A', ?1, ?2, 'a', 'imap.invalid', 993, 'tls', "
                  "'smtp.invalid', 465, 'tls')",
                  {std::string_view(email), std::string_view(auth_type)});
      id = db->last_insert_rowid();
    }
    account_credential(id).write(password);
    return id;
  }
  // (Re)starts the server as the management commands do; the start must succeed.
  void restart() {
    auto error = start_on_free_port(state_, port_);
    ASSERT_FALSE(error) << *error;
  }

  // Runs the Python client over `requests`; returns its {"fingerprint", "results"}.
  nlohmann::json client(const nlohmann::json& requests, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{"/usr/bin/python3", kClient, "--port", std::to_string(port_)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return nlohmann::json::parse(run_program(argv, requests.dump()));
  }
  nlohmann::json one(const nlohmann::json& request, std::vector<std::string> extra = {}) {
    return client(nlohmann::json::array({request}), std::move(extra))["results"][0];
  }
  static nlohmann::json post_json(const std::string& path, const nlohmann::json& body,
                                  const std::optional<std::string>& token = std::nullopt) {
    nlohmann::json headers = nlohmann::json::array({{"Content-Type", "application/json"}});
    if (token) headers.push_back({"Authorization", "Bearer " + *token});
    return {{"method", "POST"}, {"path", path}, {"headers", headers}, {"body", body.dump()}};
  }
  nlohmann::json login_body(const std::string& password, bool remember = false, const std::string& device = "dev-1") {
    return {{"email", " ann@EXAMPLE.org "},
            {"password", password},
            {"device_id", device},
            {"device_name", "Ann's laptop"},
            {"remember", remember}};
  }

  std::string curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"curl", "-sS", "-k", "--max-time", "10"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
  }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  AppStatePtr state_;
  std::uint16_t port_ = 0;
  std::int64_t account_ = 0;
};

}  // namespace qs::test
