// Resuming with remembered device tokens (POST "/v1/resume") and signing out (POST "/v1/logout").
// The handlers read the request in their task; the jobs run on the blocking pool. `resume_job`
// holds the main database lock from its lockout check until its failure is counted, like the
// password sign-in; `logout_job` takes the session map's lock alone, then the database lock with
// the session map's inside it (forget), and removes folders holding no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <utility>  // before Asio 1.74's awaitable.hpp, which needs it

#include <boost/asio/awaitable.hpp>

#include "remote/host.hpp"
#include "remote/router.hpp"
#include "remote/sign_in.hpp"

namespace qs {

struct ResumeReq {
  std::string device_id;  // cut to 64 characters once read
  std::string device_name;
  std::vector<std::string> tokens;
};
const json::RecordReader<ResumeReq>& resume_req_reader();

struct LogoutReq {
  bool forget = false;
};
const json::RecordReader<LogoutReq>& logout_req_reader();

inline constexpr std::size_t kMaxResumeTokens = 32;

SignInOutcome resume_job(const RemoteHost& host, const std::string& ip, const ResumeReq& req);
void logout_job(const RemoteHost& host, const std::string& token, bool forget);

boost::asio::awaitable<http::Reply> handle_resume(RemoteHostPtr host, http::Request& req);
boost::asio::awaitable<http::Reply> handle_logout(RemoteHostPtr host, http::Request& req);

}  // namespace qs
