// Signing in with an account's mail password (POST "/v1/login"): the handler reads the request in
// its task; `login_job` does the checks on the blocking pool, holding the main database lock from
// the lockout check until the failure is counted or the device row written, so sign-ins run one at
// a time and each sees the counts of the one before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <utility>  // before Asio 1.74's awaitable.hpp, which needs it

#include <boost/asio/awaitable.hpp>

#include "remote/host.hpp"
#include "remote/router.hpp"
#include "util/json_read.hpp"

namespace qs {

struct LoginReq {
  std::string email;
  std::string password;
  std::string device_id;  // cut to 64 characters once read
  std::string device_name;
  bool remember = false;
};
const json::RecordReader<LoginReq>& login_req_reader();

struct SignInOutcome {
  bool signed_in = false;
  bool locked = false;
  std::int64_t wait_seconds = 0;
  std::int64_t account_id = 0;
  std::optional<std::string> token;  // none when an existing session was extended
  std::vector<std::int64_t> accounts;
  std::optional<std::string> device_token;
};

SignInOutcome login_job(const RemoteHost& host, const std::string& ip, const LoginReq& req,
                        const std::optional<std::string>& bearer);

// 401 with the wrong-password text, or 429 {"error": "Too many tries…", "wait": N}.
http::Reply sign_in_refused_reply(bool locked, std::int64_t seconds);

boost::asio::awaitable<http::Reply> handle_login(RemoteHostPtr host, http::Request& req);

// The device id as every part of the server keeps it: its first 64 characters.
std::string cut_device_id(const std::string& device_id);

}  // namespace qs
