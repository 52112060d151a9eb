#include "remote/resume.hpp"

#include <algorithm>

#include "remote/devices.hpp"
#include "remote/json_body.hpp"
#include "remote/runtime.hpp"
#include "remote/sessions.hpp"
#include "remote/sign_in_limits.hpp"
#include "remote/tokens.hpp"

namespace qs {

namespace {

std::optional<std::int64_t> remembered_account(Db& db, const std::string& hash, const std::string& device_id) {
  try {
    Stmt& st = db.cached(
        "SELECT d.account_id FROM remote_devices d JOIN accounts a ON a.id = d.account_id\n"
        "  WHERE d.token_hash = ?1 AND d.device_id = ?2");
    st.bind(1, hash).bind(2, device_id);
    std::optional<std::int64_t> id;
    if (st.step()) id = st.get_i64(0);
    st.reset();
    return id;
  } catch (const std::exception&) {
    return std::nullopt;  // counts as not found
  }
}

void mark_seen(Db& db, const std::string& hash, const std::string& ip) {
  try {
    sql_execute(db, "UPDATE remote_devices SET last_seen = ?1, last_addr = ?2 WHERE token_hash = ?3",
                {unix_now(), std::string_view(ip), std::string_view(hash)});
  } catch (const std::exception&) {
    // a stale "last seen" does not stop the resume
  }
}

}  // namespace

const json::RecordReader<ResumeReq>& resume_req_reader() {
  static const auto reader = json::RecordReader<ResumeReq>("ResumeReq")
                                 .required("device_id", &ResumeReq::device_id)
                                 .required("device_name", &ResumeReq::device_name)
                                 .required("tokens", &ResumeReq::tokens);
  return reader;
}

const json::RecordReader<LogoutReq>& logout_req_reader() {
  static const auto reader = json::RecordReader<LogoutReq>("LogoutReq").defaulted("forget", &LogoutReq::forget);
  return reader;
}

SignInOutcome resume_job(const RemoteHost& host, const std::string& ip, const ResumeReq& req) {
  RemoteState& remote = host.remote;
  SignInOutcome out;
  std::vector<std::int64_t> accounts;
  {
    auto db = host.main_db.lock();
    std::vector<std::string> keys{address_key(ip)};
    Lockout lock = lockout_remaining(remote.sign_in_attempts, keys);
    if (lock.locked) {
      out.locked = true;
      out.wait_seconds = lock.seconds;
      return out;
    }
    size_t tries = std::min(req.tokens.size(), kMaxResumeTokens);
    for (size_t i = 0; i < tries; ++i) {
      std::string hash = token_hash(req.tokens[i]);
      std::optional<std::int64_t> id = remembered_account(*db, hash, req.device_id);
      if (!id) continue;
      mark_seen(*db, hash, ip);
      if (std::find(accounts.begin(), accounts.end(), *id) == accounts.end()) accounts.push_back(*id);
    }
    if (accounts.empty()) {
      record_sign_in_failure(remote.sign_in_attempts, keys);
      log_sign_in_attempt(remote.sign_in_log, ip, std::string(kRememberedComputer));
      return out;
    }
    clear_sign_in_failures(remote.sign_in_attempts, keys);
  }
  OpenedSession opened =
      open_session(remote.remote_sessions, std::nullopt, accounts, req.device_id, req.device_name, ip);
  out.signed_in = true;
  out.account_id = accounts.front();
  out.token = std::move(opened.token);
  out.accounts = std::move(opened.accounts);
  return out;
}

void logout_job(const RemoteHost& host, const std::string& token, bool forget) {
  RemoteState& remote = host.remote;
  // A lapsed session is dropped by the check; its device is still forgotten when asked.
  std::optional<std::string> device_id;
  std::vector<std::int64_t> accounts;
  auto note = [&](const RemoteSession& s) {
    device_id = s.device_id;
    accounts = s.accounts;
  };
  touch_session(remote.remote_sessions, token, note, note);
  std::vector<std::string> ended;
  if (auto s = remove_session(remote.remote_sessions, token_hash(token))) ended.push_back(s->id);
  if (forget && device_id && !accounts.empty()) {
    auto db = host.main_db.lock();
    auto more = forget_device_within(remote.remote_sessions, *db, *device_id, accounts);
    ended.insert(ended.end(), more.begin(), more.end());
  }
  remove_staged_uploads(host.data_dir, ended);
}

boost::asio::awaitable<http::Reply> handle_resume(RemoteHostPtr host, http::Request& req) {
  std::string ip = req.peer.address().to_string();
  auto body = co_await http::read_json_body(req, resume_req_reader());
  if (auto* refused = std::get_if<http::Reply>(&body)) co_return std::move(*refused);
  ResumeReq resume = std::move(std::get<ResumeReq>(body));
  resume.device_id = cut_device_id(resume.device_id);
  auto job = [host, ip, resume] { return resume_job(*host, ip, resume); };
  SignInOutcome out;
  try {
    out = co_await run_blocking(std::move(job));
  } catch (...) {
    co_return http::failed_job_reply();
  }
  if (!out.signed_in) co_return sign_in_refused_reply(out.locked, out.wait_seconds);
  req.mark_signed_in();
  nlohmann::json reply = http::hello_body();
  reply["token"] = *out.token;
  reply["accounts"] = out.accounts;
  co_return http::json_reply(reply);
}

boost::asio::awaitable<http::Reply> handle_logout(RemoteHostPtr host, http::Request& req) {
  std::optional<std::string> token = http::bearer_token(req.head);
  if (!token) co_return http::signed_out_reply();
  // A token that names no session signs nothing out: its answer needs no body.
  if (!session_exists(host->remote.remote_sessions, *token)) co_return http::json_reply(nlohmann::json::object());
  LogoutReq logout;
  if (req.head.header("content-type")) {
    auto body = co_await http::read_json_body(req, logout_req_reader());
    if (auto* refused = std::get_if<http::Reply>(&body)) co_return std::move(*refused);
    logout = std::get<LogoutReq>(body);
  }
  auto job = [host, token = *token, forget = logout.forget] {
    logout_job(*host, token, forget);
    return 0;
  };
  try {
    co_await run_blocking(std::move(job));
  } catch (...) {
    co_return http::failed_job_reply();
  }
  co_return http::json_reply(nlohmann::json::object());
}

}  // namespace qs
