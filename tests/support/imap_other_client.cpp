#include "support/imap_other_client.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <stdexcept>

namespace qs::test {

std::string imap_quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

ImapOtherClient ImapOtherClient::login(int port, const std::string& user, const std::string& password) {
  ImapOtherClient client(LineStream::connect(port));
  auto greeting = client.stream_.read_line();
  if (!greeting || greeting->rfind("* OK", 0) != 0)
    throw std::runtime_error("IMAP server did not greet: " + greeting.value_or("(nothing)"));
  client.command("LOGIN " + imap_quote(user) + " " + imap_quote(password));
  return client;
}

std::string ImapOtherClient::next_tag() { return kOtherClientTag + std::to_string(next_++); }

bool is_information_only(std::string_view line) {
  constexpr std::string_view kOk = "* OK";
  if (line.size() < kOk.size()) return false;
  for (size_t i = 0; i < kOk.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) != kOk[i]) return false;
  std::string_view rest = line.substr(kOk.size());
  if (rest.empty()) return true;
  return rest[0] == ' ' && rest.substr(1, 1) != "[";
}

std::optional<std::string> next_imap_line(LineStream& stream, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto line = stream.read_line(std::max(left, std::chrono::milliseconds(0)));
    if (!line || !is_information_only(*line)) return line;
  }
}

namespace {

// The byte count of a literal that ends the line ("... {123}"), if it does.
std::optional<size_t> trailing_literal(const std::string& line) {
  if (line.empty() || line.back() != '}') return std::nullopt;
  size_t open = line.rfind('{');
  if (open == std::string::npos || open + 2 > line.size() - 1) return std::nullopt;
  std::string digits = line.substr(open + 1, line.size() - open - 2);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoul(digits);
}

}  // namespace

ImapReply ImapOtherClient::read_reply(const std::string& tag) {
  ImapReply reply;
  for (;;) {
    auto line = stream_.read_line();
    if (!line) throw std::runtime_error("IMAP server went silent or closed the connection");
    // A literal continues the same response after its bytes.
    std::string& text = *line;
    size_t scanned = 0;
    while (auto n = trailing_literal(text.substr(scanned))) {
      auto bytes = stream_.read_bytes(*n);
      auto rest = stream_.read_line();
      if (!bytes || !rest) throw std::runtime_error("IMAP literal cut short");
      text += "\r\n" + *bytes;
      scanned = text.size();
      text += *rest;
    }
    if (text.rfind(tag + " ", 0) == 0) {
      reply.status = text.substr(tag.size() + 1);
      return reply;
    }
    reply.untagged.push_back(std::move(text));
  }
}

ImapReply ImapOtherClient::try_command(const std::string& text) {
  std::string tag = next_tag();
  stream_.write(tag + " " + text + "\r\n");
  return read_reply(tag);
}

ImapReply ImapOtherClient::command(const std::string& text) {
  ImapReply reply = try_command(text);
  if (!reply.ok()) throw std::runtime_error("IMAP command \"" + text + "\" failed: " + reply.status);
  return reply;
}

uint32_t ImapOtherClient::append(const std::string& folder, const std::string& raw_message, const std::string& flags,
                                 const std::string& internal_date) {
  std::string head = "APPEND " + imap_quote(folder);
  if (!flags.empty()) head += " (" + flags + ")";
  if (!internal_date.empty()) head += " " + imap_quote(internal_date);
  // LITERAL+ (Dovecot has it): the message follows without waiting for a continuation.
  head += " {" + std::to_string(raw_message.size()) + "+}\r\n";
  for (int attempt = 0;; ++attempt) {
    std::string tag = next_tag();
    stream_.write(tag + " " + head + raw_message + "\r\n");
    ImapReply reply = read_reply(tag);
    if (reply.ok()) {
      static const std::regex appenduid(R"(\[APPENDUID \d+ (\d+)\])", std::regex::icase);
      std::smatch m;
      if (!std::regex_search(reply.status, m, appenduid))
        throw std::runtime_error("APPEND answered without APPENDUID: " + reply.status);
      return static_cast<uint32_t>(std::stoul(m[1].str()));
    }
    if (attempt == 0 && reply.status.find("[TRYCREATE]") != std::string::npos) {
      command("CREATE " + imap_quote(folder));
      continue;
    }
    throw std::runtime_error("APPEND to " + folder + " failed: " + reply.status);
  }
}

void ImapOtherClient::logout() {
  try_command("LOGOUT");
  stream_.close();
}

}  // namespace qs::test
