#include "remote/http_reply.hpp"

#include <cstdio>
#include <ctime>

#include "remote/texts.hpp"
#include "util/json_write.hpp"

namespace qs::http {

Reply json_reply(const nlohmann::json& value) {
  return Reply{200, {{"content-type", "application/json"}}, json::write_compact(value)};
}

Reply error_reply(int status, std::string_view text) {
  Reply r = json_reply(nlohmann::json{{"error", std::string(text)}});
  r.status = status;
  return r;
}

Reply plain_reply(int status, std::string text) {
  return Reply{status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(text)};
}

Reply empty_reply(int status) { return Reply{status, {}, {}}; }

Reply too_large_reply() {
  return plain_reply(
      413, std::string(remote_texts::kBodyNotBuffered) + ": " + std::string(remote_texts::kLengthLimitExceeded));
}
Reply signed_out_reply() { return error_reply(401, remote_texts::kSignedOut); }
Reply busy_reply() { return Reply{503, {{"retry-after", "1"}}, {}}; }
Reply failed_job_reply() { return error_reply(500, remote_texts::kHostProblem); }

nlohmann::json hello_body() {
  return nlohmann::json{{"name", remote_texts::kProductName},
                        {"api", remote_texts::kApiVersion},
                        {"version", remote_texts::kProgramVersion}};
}

std::optional<std::string> bearer_token(const RequestHead& head) {
  const std::string* value = head.header("authorization");
  if (!value || value->empty()) return std::nullopt;
  for (char c : *value) {
    auto u = static_cast<unsigned char>(c);
    if (u != '\t' && (u < 0x20 || u > 0x7E)) return std::nullopt;
  }
  std::string_view v = *value;
  if (!v.starts_with("Bearer ")) return std::nullopt;
  v.remove_prefix(7);
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.empty() || v.size() > 128) return std::nullopt;
  return std::string(v);
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

std::string http_date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

namespace {

void put_status_and_headers(std::string& out, const Reply& reply) {
  out += "HTTP/1.1 ";
  out += std::to_string(reply.status);
  out += ' ';
  out += reason_phrase(reply.status);
  out += "\r\n";
  for (const auto& [name, value] : reply.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
}

}  // namespace

std::string serialize_reply(const Reply& reply, bool head_only, bool close) {
  std::string out;
  out.reserve(160 + reply.body.size());
  put_status_and_headers(out, reply);
  out += "content-length: " + std::to_string(reply.body.size()) + "\r\n";
  if (close) out += "connection: close\r\n";
  out += "date: " + http_date() + "\r\n\r\n";
  if (!head_only) out += reply.body;
  return out;
}

std::string serialize_stream_head(const Reply& reply) {
  std::string out;
  put_status_and_headers(out, reply);
  out += "transfer-encoding: chunked\r\nconnection: close\r\n";
  out += "date: " + http_date() + "\r\n\r\n";
  return out;
}

std::string chunk(std::string_view bytes) {
  char size[20];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  std::string out(size);
  out += bytes;
  out += "\r\n";
  return out;
}

}  // namespace qs::http
