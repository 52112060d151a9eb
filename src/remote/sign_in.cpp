#include "remote/sign_in.hpp"

#include <openssl/crypto.h>

#include "content/unicode_lower.hpp"
#include "remote/json_body.hpp"
#include "remote/runtime.hpp"
#include "remote/sessions.hpp"
#include "remote/sign_in_limits.hpp"
#include "remote/texts.hpp"
#include "remote/tokens.hpp"
#include "store/accounts.hpp"
#include "store/txn.hpp"
#include "util/app_error.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

// The first account with that e-mail, if it signs in with a password; a later account with the
// same e-mail is never considered.
std::optional<Account> qualifying_account(Db& db, const std::string& email_key) {
  std::vector<Account> accounts;
  try {
    accounts = list_accounts(db);
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable account list signs nobody in
  }
  for (Account& a : accounts) {
    if (lower_unicode(a.email) != email_key) continue;
    if (a.auth_type != "password") return std::nullopt;
    return std::move(a);
  }
  return std::nullopt;
}

// Both digests are compared in full whatever they hold, so the time taken tells nothing.
bool same_password(const std::string& typed, const std::string& stored) {
  auto a = sha256(typed);
  auto b = sha256(stored);
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::optional<std::string> remember_device(Db& db, std::int64_t account_id, const LoginReq& req,
                                           const std::string& ip) {
  try {
    std::string device_token = new_token();
    Txn txn(db);
    sql_execute(db, "DELETE FROM remote_devices WHERE device_id = ?1 AND account_id = ?2",
                {std::string_view(req.device_id), account_id});
    std::int64_t now = unix_now();
    sql_execute(db,
                "INSERT INTO remote_devices(account_id, device_id, token_hash, name, created, last_seen, last_addr) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?5, ?6)",
                {account_id, std::string_view(req.device_id), std::string_view(token_hash(device_token)),
                 std::string_view(req.device_name), now, std::string_view(ip)});
    txn.commit();
    return device_token;
  } catch (const AppError&) {
    return std::nullopt;  // the sign-in goes on without a device token; the old row stays
  }
}

}  // namespace

std::string cut_device_id(const std::string& device_id) { return truncate_chars(device_id, kDeviceIdChars); }

const json::RecordReader<LoginReq>& login_req_reader() {
  static const auto reader = json::RecordReader<LoginReq>("LoginReq")
                                 .required("email", &LoginReq::email)
                                 .required("password", &LoginReq::password)
                                 .required("device_id", &LoginReq::device_id)
                                 .required("device_name", &LoginReq::device_name)
                                 .defaulted("remember", &LoginReq::remember);
  return reader;
}

SignInOutcome login_job(const RemoteHost& host, const std::string& ip, const LoginReq& req,
                        const std::optional<std::string>& bearer) {
  RemoteState& remote = host.remote;
  SignInOutcome out;
  {
    auto db = host.main_db.lock();
    std::string email_key = email_key_text(req.email);
    std::vector<std::string> keys{address_key(ip), "acct:" + email_key};
    Lockout lock = lockout_remaining(remote.sign_in_attempts, keys);
    if (lock.locked) {
      out.locked = true;
      out.wait_seconds = lock.seconds;
      return out;
    }
    std::optional<Account> account = qualifying_account(*db, email_key);
    // The keyring is asked on every try, for an unknown e-mail too, so timing does not tell them apart.
    std::string stored;
    try {
      stored = account_password(account ? account->id : -1);
      if (!account) stored = new_token();
    } catch (const std::exception&) {
      stored = new_token();
    }
    bool ok = account && account->auth_type == "password" && !req.password.empty();
    ok = same_password(req.password, stored) && ok;
    if (!ok) {
      record_sign_in_failure(remote.sign_in_attempts, keys);
      log_sign_in_attempt(remote.sign_in_log, ip, email_key);
      return out;
    }
    clear_sign_in_failures(remote.sign_in_attempts, keys);
    out.account_id = account->id;
    if (req.remember) out.device_token = remember_device(*db, account->id, req, ip);
  }
  std::optional<std::string> extend;
  if (bearer && session_accounts(remote.remote_sessions, *bearer)) extend = bearer;
  OpenedSession opened =
      open_session(remote.remote_sessions, extend, {out.account_id}, req.device_id, req.device_name, ip);
  out.signed_in = true;
  out.token = std::move(opened.token);
  out.accounts = std::move(opened.accounts);
  return out;
}

http::Reply sign_in_refused_reply(bool locked, std::int64_t seconds) {
  if (!locked) return http::error_reply(401, remote_texts::kWrongPassword);
  http::Reply r = http::json_reply(nlohmann::json{{"error", remote_texts::too_many_tries(seconds)}, {"wait", seconds}});
  r.status = 429;
  return r;
}

boost::asio::awaitable<http::Reply> handle_login(RemoteHostPtr host, http::Request& req) {
  std::string ip = req.peer.address().to_string();
  auto body = co_await http::read_json_body(req, login_req_reader());
  if (auto* refused = std::get_if<http::Reply>(&body)) co_return std::move(*refused);
  LoginReq login = std::move(std::get<LoginReq>(body));
  login.device_id = cut_device_id(login.device_id);
  std::optional<std::string> bearer = http::bearer_token(req.head);
  auto job = [host, ip, login, bearer] { return login_job(*host, ip, login, bearer); };
  SignInOutcome out;
  try {
    out = co_await run_blocking(std::move(job));
  } catch (...) {
    co_return http::failed_job_reply();
  }
  if (!out.signed_in) co_return sign_in_refused_reply(out.locked, out.wait_seconds);
  req.mark_signed_in();
  nlohmann::json reply = http::hello_body();
  reply["account_id"] = out.account_id;
  reply["token"] = out.token ? nlohmann::json(*out.token) : nlohmann::json(nullptr);
  reply["accounts"] = out.accounts;
  reply["device_token"] = out.device_token ? nlohmann::json(*out.device_token) : nlohmann::json(nullptr);
  co_return http::json_reply(reply);
}

}  // namespace qs
