// The file routes of the remote interface: GET "/v1/attachment/{id}/{index}" (one attachment of a
// message in the session's accounts, named by a safe, percent-encoded "x-file-name") and POST
// "/v1/upload?name=…" (a file sealed into the session's staging folder for its drafts, 50 MiB a
// request and 1 GiB a session). File and database work runs on the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <utility>  // before Asio 1.74's awaitable.hpp, which needs it

#include <boost/asio/awaitable.hpp>

#include "remote/host.hpp"
#include "remote/router.hpp"

namespace qs {

// Each byte of the UTF-8 form as it is when it is an ASCII letter or digit or one of "-_.~ ()",
// otherwise "%XX" (upper-case hex).
std::string encode_file_name(std::string_view name);
// "attachment; filename*=UTF-8''…": the name percent-encoded but for RFC 8187's attr-chars.
std::string content_disposition(std::string_view name);

// A path segment as a decimal integer: an optional "+" (or "-" when signed), then digits only, in
// range.
std::optional<std::int64_t> parse_path_i64(std::string_view text);
std::optional<std::uint64_t> parse_path_u64(std::string_view text);

// The `name` of an application/x-www-form-urlencoded query; the error is the plain-text rejection
// ("missing field `name`", "duplicate field `name`").
struct QueryName {
  std::optional<std::string> name;
  std::string error;
};
QueryName read_name_query(std::string_view query);

struct StagedUpload {
  std::string path;  // as text
  std::string name;  // the safe name
  std::uint64_t size = 0;
  std::filesystem::path canonical;
};
// Seals `body` into a new folder of the session's staging folder (folders 0700, file 0600).
// Throws AppError.
StagedUpload upload_job(const RemoteHost& host, const std::string& session_id, const std::string& name,
                        const std::string& body);

boost::asio::awaitable<http::Reply> serve_attachment(RemoteHostPtr host, http::Request& req);
boost::asio::awaitable<http::Reply> handle_upload(RemoteHostPtr host, http::Request& req);

}  // namespace qs
