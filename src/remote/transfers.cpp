#include "remote/transfers.hpp"

#include <charconv>

#include "content/file_safety.hpp"
#include "mail/detail.hpp"
#include "mail/outgoing.hpp"
#include "remote/devices.hpp"
#include "remote/runtime.hpp"
#include "remote/sessions.hpp"
#include "remote/texts.hpp"
#include "store/file_key_cache.hpp"
#include "util/app_error.hpp"
#include "util/json_write.hpp"
#include "util/percent_encode.hpp"
#include "util/text.hpp"

namespace qs {

namespace {

namespace fs = std::filesystem;

template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || (allow_minus && text[0] == '-'))) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars reads the sign itself, so a negative number is parsed with its minus.
  std::string digits = negative ? "-" + std::string(text) : std::string(text);
  T value{};
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string form_decode(std::string_view s) {
  std::string plus;
  plus.reserve(s.size());
  for (char c : s) plus += c == '+' ? ' ' : c;
  return to_valid_utf8(http::percent_decode(plus));
}

http::Reply bad_path_param(int index, const std::string& value, std::string_view type) {
  return http::plain_reply(400, "Invalid URL: Cannot parse value at index " + std::to_string(index) + " with value `" +
                                    value + "` to a `" + std::string(type) + "`");
}

struct AttachmentJob {
  RemoteHostPtr host;
  Scope scope;
  std::int64_t id;
  std::uint64_t index;
  LoadedAttachment operator()() const { return load_attachment(host->main_db, host->data_dir, scope, id, index); }
};

struct UploadJob {
  RemoteHostPtr host;
  std::string session_id;
  std::string name;
  std::string body;
  StagedUpload operator()() const { return upload_job(*host, session_id, name, body); }
};

void make_private_folders(const fs::path& folder, const fs::path& top) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw io_error(ec);
  for (fs::path p = folder; !p.empty() && p != top && p != p.parent_path(); p = p.parent_path())
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
}

}  // namespace

std::string encode_file_name(std::string_view name) { return percent_encode(name, "-_.~ ()"); }

// RFC 6266 with the RFC 8187 form, which carries any UTF-8 name in the bytes a header allows.
std::string content_disposition(std::string_view name) {
  return "attachment; filename*=UTF-8''" + percent_encode(name, "!#$&+-.^_`|~");
}

std::optional<std::int64_t> parse_path_i64(std::string_view text) { return parse_decimal<std::int64_t>(text, true); }
std::optional<std::uint64_t> parse_path_u64(std::string_view text) { return parse_decimal<std::uint64_t>(text, false); }

QueryName read_name_query(std::string_view query) {
  QueryName out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) != "name") continue;
    if (out.name) {
      out.name.reset();
      out.error = "Failed to deserialize query string: duplicate field `name`";
      return out;
    }
    out.name = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  if (!out.name) out.error = "Failed to deserialize query string: missing field `name`";
  return out;
}

StagedUpload upload_job(const RemoteHost& host, const std::string& session_id, const std::string& name,
                        const std::string& body) {
  StagedUpload out;
  out.name = sanitize_file_name(name);
  const fs::path folder = session_staging_folder(host.data_dir, session_id) / uuid_hex();
  make_private_folders(folder, host.data_dir);
  const fs::path file = folder / out.name;
  write_sealed_file(host.data_dir, file, body);
  std::error_code ec;
  out.canonical = fs::canonical(file, ec);
  if (ec) throw io_error(ec);
  out.path = to_valid_utf8(file.string());
  out.size = body.size();
  return out;
}

boost::asio::awaitable<http::Reply> serve_attachment(RemoteHostPtr host, http::Request& req) {
  static constexpr const char* kNames[] = {"id", "index"};
  for (int i = 0; i < 2; ++i) {
    if (!is_valid_utf8(req.params.at(i)))
      co_return http::plain_reply(400, std::string("Invalid URL: Invalid UTF-8 in `") + kNames[i] + "`");
  }
  std::optional<std::int64_t> id = parse_path_i64(req.params[0]);
  if (!id) co_return bad_path_param(0, req.params[0], "i64");
  std::optional<std::uint64_t> index = parse_path_u64(req.params[1]);
  if (!index) co_return bad_path_param(1, req.params[1], "u64");
  std::optional<std::string> token = http::bearer_token(req.head);
  if (!token) co_return http::signed_out_reply();
  std::vector<std::int64_t> accounts;
  if (!touch_session(host->remote.remote_sessions, *token, [&](RemoteSession& s) { accounts = s.accounts; }))
    co_return http::signed_out_reply();
  req.mark_signed_in();
  AttachmentJob job{host, Scope::only(std::move(accounts)), *id, *index};
  LoadedAttachment loaded;
  try {
    loaded = co_await run_blocking(std::move(job));
  } catch (const AppError& e) {
    co_return http::error_reply(400, e.text());
  } catch (...) {
    co_return http::failed_job_reply();
  }
  const std::string safe = sanitize_file_name(loaded.name);
  http::Reply reply;
  reply.headers = {{"content-type", "application/octet-stream"},
                   {"x-file-name", encode_file_name(safe)},
                   {"content-disposition", content_disposition(safe)},
                   {"x-content-type-options", "nosniff"}};
  reply.body = std::move(loaded.content);
  co_return reply;
}

boost::asio::awaitable<http::Reply> handle_upload(RemoteHostPtr host, http::Request& req) {
  QueryName query = read_name_query(req.head.query);
  if (!query.name) co_return http::plain_reply(400, query.error);
  if (req.head.framing == http::BodyFraming::Length && req.head.content_length > kUploadBodyLimit)
    co_return http::too_large_reply();
  // The session is checked on the head alone, so nobody signed out costs a body's memory.
  std::optional<std::string> token = http::bearer_token(req.head);
  if (!token) co_return http::signed_out_reply();
  if (!touch_session(host->remote.remote_sessions, *token, [](RemoteSession&) {})) co_return http::signed_out_reply();
  req.mark_signed_in();
  http::BodyRead body = co_await req.body.read(kUploadBodyLimit);
  if (!body.bytes) co_return std::move(body.rejection);
  std::optional<std::string> session_id;
  const std::uint64_t size = body.bytes->size();
  if (!touch_session(host->remote.remote_sessions, *token, [&](RemoteSession& s) {
        if (s.uploaded + size > kSessionUploadLimit) return;
        s.uploaded += size;
        session_id = s.id;
      })) {
    co_return http::signed_out_reply();
  }
  if (!session_id) co_return http::error_reply(413, remote_texts::kUploadsFull);
  UploadJob job{host, *session_id, std::move(*query.name), std::move(*body.bytes)};
  StagedUpload staged;
  try {
    staged = co_await run_blocking(std::move(job));
  } catch (const AppError& e) {
    co_return http::error_reply(500, remote_texts::could_not_keep_file(e.text()));
  } catch (...) {
    co_return http::failed_job_reply();
  }
  if (!touch_session(host->remote.remote_sessions, *token,
                     [&](RemoteSession& s) { s.uploads.insert(staged.canonical); })) {
    co_return http::signed_out_reply();
  }
  nlohmann::ordered_json answer;
  answer["path"] = staged.path;
  answer["name"] = staged.name;
  answer["size"] = staged.size;
  co_return http::Reply{200, {{"content-type", "application/json"}}, json::write_compact(answer), {}};
}

}  // namespace qs
