#include "net/imap/client.hpp"

#include "net/imap/command.hpp"
#include "net/imap/error.hpp"
#include "net/imap/parser.hpp"
#include "net/texts.hpp"
#include "util/text.hpp"

namespace qs::imap {

namespace {

using net::NetError;

// Runs a stream operation, turning the peer's close into "Connection Lost".
template <class F>
auto on_stream(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const NetError& e) {
    if (e.kind() == NetError::Kind::Closed)
      throw ImapError(ImapError::Kind::ConnectionLost, net_texts::kConnectionLost);
    throw;
  }
}

std::optional<std::uint32_t> code_number(const std::string& args) {
  if (args.empty() || args.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : args) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// "(F2212ea87-6097)" as sent: the id inside the parentheses, or nullopt when it is not an objectid
// (letters, digits, "-" and "_", 1 to 255 of them).
std::optional<std::string> code_objectid(std::string_view args) {
  if (args.size() < 3 || args.front() != '(' || args.back() != ')') return std::nullopt;
  args = args.substr(1, args.size() - 2);
  if (args.size() > 255) return std::nullopt;
  for (char c : args)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return std::nullopt;
  return std::string(args);
}

// A frame is answered by tag when it starts with "tag ".
bool starts_with_tag(std::string_view frame, std::string_view tag) {
  return frame.size() > tag.size() && frame.substr(0, tag.size()) == tag && frame[tag.size()] == ' ';
}

ImapError parse_error() { return ImapError(ImapError::Kind::Parse, net_texts::kUnparsableStatus); }
ImapError unexpected() { return ImapError(ImapError::Kind::Unexpected, net_texts::kUnexpectedResponse); }

}  // namespace

// Starts the limit unless none is set or an enclosing command already runs one.
class ImapClient::CommandClock {
 public:
  explicit CommandClock(ImapClient& client)
      : stream_(*client.stream_), on_(client.command_limit_.count() > 0 && !stream_.has_deadline()) {
    if (on_) stream_.start_deadline(client.command_limit_, kMinTransferRate);
  }
  ~CommandClock() {
    if (on_) stream_.end_deadline();
  }
  CommandClock(const CommandClock&) = delete;
  CommandClock& operator=(const CommandClock&) = delete;

 private:
  net::TlsStream& stream_;
  bool on_;
};

ImapClient::ImapClient(std::unique_ptr<net::TlsStream> stream) : stream_(std::move(stream)) {}

ImapClient::~ImapClient() = default;

std::string ImapClient::next_tag() { return "a" + std::to_string(++counter_); }

void ImapClient::send_line(std::string_view line) {
  check_line(line);
  std::string out;
  out.reserve(line.size() + 2);
  out.append(line);
  out += "\r\n";
  on_stream([&] { stream_->write_all(out); });
}

// Hands the parser the connection's lines and literals as it asks for them, within the limits
// of one response.
class ImapClient::FrameSource : public ResponseSource {
 public:
  FrameSource(net::TlsStream& stream, size_t first) : stream_(stream), total_(first) {}

  void read_line(std::string& out) override {
    std::string line = on_stream([&] { return stream_.read_line(kMaxLine); });
    take(line.size());
    if (out.empty()) {
      out = std::move(line);
    } else {
      out += line;
    }
  }
  void read_literal(std::uint64_t n, std::string& out) override {
    if (++literals_ > kMaxLiteralsPerResponse) too_large();
    take(n);
    on_stream([&] { stream_.read_exact(static_cast<size_t>(n), out); });
  }

 private:
  void take(std::uint64_t n) {
    if (n > kMaxResponse - total_) too_large();
    total_ += static_cast<size_t>(n);
  }
  [[noreturn]] static void too_large() { throw ImapError(ImapError::Kind::Parse, net_texts::kResponseTooLarge); }

  net::TlsStream& stream_;
  size_t total_;  // REQUIRES total_ <= kMaxResponse
  size_t literals_ = 0;
};

ImapClient::Frame ImapClient::read_frame(std::string first_line) {
  Frame f;
  f.bytes = std::move(first_line);
  if (f.bytes.size() > kMaxResponse) throw ImapError(ImapError::Kind::Parse, net_texts::kResponseTooLarge);
  FrameSource source(*stream_, f.bytes.size());
  ParseResult r = imap::read_response(source, f.bytes);
  // Bytes left behind would mean the grammar and the framing disagree: not a response.
  f.malformed = r.state != ParseResult::State::Complete || r.consumed != f.bytes.size();
  if (!f.malformed) f.response = std::move(r.response);
  return f;
}

Response ImapClient::read_response() {
  Frame f = read_frame();
  if (f.malformed) throw parse_error();
  return std::move(f.response);
}

void ImapClient::throw_tagged_failure(const Response& r) {
  std::string text = to_valid_utf8(r.text.text);
  if (text.empty()) text = net_texts::kNoExplanation;
  std::string code = r.text.code ? r.text.code->name : std::string();
  if (r.status == Status::No) throw ImapError(ImapError::Kind::No, net_texts::kNoResponse + text, std::move(code));
  throw ImapError(ImapError::Kind::Bad, net_texts::kBadResponse + text, std::move(code));
}

RespText ImapClient::finish(const std::string& tag, const DataHandler& on_data) {
  // An untagged line that cannot be read fails the command, but only once its tagged answer is
  // in: the connection then stays in step for the next command.
  bool skipped_malformed = false;
  auto done = [&](Response& r) {
    sent_.erase(tag);
    if (r.status != Status::Ok) throw_tagged_failure(r);
    if (skipped_malformed) throw parse_error();
    return std::move(r.text);
  };
  if (auto it = answered_.find(tag); it != answered_.end()) {
    Response r = std::move(it->second);
    answered_.erase(it);
    return done(r);
  }
  for (;;) {
    Frame f = read_frame();
    if (f.malformed) {
      if (starts_with_tag(f.bytes, tag) || f.bytes.empty() || f.bytes[0] != '*') throw parse_error();
      skipped_malformed = true;
      continue;
    }
    Response& r = f.response;
    switch (r.kind) {
      case ResponseKind::Untagged:
        if (on_data) on_data(r);
        break;
      case ResponseKind::Continuation: throw unexpected();
      case ResponseKind::Tagged:
        if (r.tag == tag) return done(r);
        if (!sent_.count(r.tag) || answered_.count(r.tag))
          throw ImapError(ImapError::Kind::Unexpected, net_texts::kUnexpectedTag + truncate_chars(r.tag, 32));
        answered_.emplace(r.tag, std::move(r));
        break;
    }
  }
}

RespText ImapClient::command(std::string_view text, const DataHandler& on_data) {
  CommandClock clock(*this);
  return finish(send_command(text), on_data);
}

std::string ImapClient::send_command(std::string_view text) {
  check_line(text);
  CommandClock clock(*this);
  std::string tag = next_tag();
  std::string line;
  line.reserve(tag.size() + 1 + text.size());
  line.append(tag).append(" ").append(text);
  send_line(line);
  sent_.insert(tag);
  return tag;
}

RespText ImapClient::read_answer(const std::string& tag, const DataHandler& on_data) {
  CommandClock clock(*this);
  return finish(tag, on_data);
}

// ---- connection ----

std::string ImapClient::read_greeting() {
  CommandClock clock(*this);
  return on_stream([&] { return stream_->read_line(kMaxLine); });
}

void ImapClient::starttls(const net::TlsClientConfig& config, const std::string& server_name) {
  command("STARTTLS");
  stream_->start_tls(config, server_name);
  restart_tags();
}

std::vector<std::string> ImapClient::capability() {
  std::vector<std::string> names;
  command("CAPABILITY", [&](Response& r) {
    if (r.data == DataKind::Capability) names.insert(names.end(), r.atoms.begin(), r.atoms.end());
  });
  return names;
}

void ImapClient::login(std::string_view user, std::string_view password) {
  std::string text = "LOGIN " + quote(user) + " " + quote(password);
  command(text);
}

void ImapClient::authenticate_xoauth2(std::string_view user, std::string_view access_token) {
  std::string response;
  response.append("user=").append(user).append("\x01").append("auth=Bearer ").append(access_token).append("\x01\x01");
  std::string encoded = base64_encode(response);
  CommandClock clock(*this);
  std::string tag = next_tag();
  send_line(tag + " AUTHENTICATE XOAUTH2");
  for (;;) {
    std::string line = on_stream([&] { return stream_->read_line(kMaxLine); });
    if (line.rfind("* ", 0) == 0) continue;
    bool bare = line == "+\r\n";
    if (bare || line.rfind("+ ", 0) == 0) {
      if (!bare) {
        std::string_view rest = std::string_view(line).substr(2);
        if (!is_valid_utf8(rest)) throw ImapError(ImapError::Kind::Parse, net_texts::kNotUtf8);
        if (rest.size() < 2 || rest.substr(rest.size() - 2) != "\r\n" ||
            !base64_decode(rest.substr(0, rest.size() - 2)))
          throw ImapError(ImapError::Kind::Parse, net_texts::kUnparsableAuth);
      }
      send_line(encoded);
      continue;
    }
    // The final answer: this line, then on to the tagged completion.
    Frame f = read_frame(std::move(line));
    if (f.malformed) throw parse_error();
    if (f.response.kind == ResponseKind::Tagged) {
      if (f.response.tag != tag)
        throw ImapError(ImapError::Kind::Unexpected, net_texts::kUnexpectedTag + truncate_chars(f.response.tag, 32));
      if (f.response.status != Status::Ok) throw_tagged_failure(f.response);
      return;
    }
    if (f.response.kind == ResponseKind::Continuation) throw unexpected();
    finish(tag, {});
    return;
  }
}

void ImapClient::logout() {
  try {
    command("LOGOUT");
  } catch (...) {
    stream_->close();
    throw;
  }
  stream_->close();
}

// ---- mailboxes ----

std::vector<MailboxListEntry> ImapClient::list(std::string_view reference, std::string_view pattern) {
  std::vector<MailboxListEntry> out;
  command("LIST " + quote(reference) + " " + list_pattern(pattern), [&](Response& r) {
    if (r.data == DataKind::List) out.push_back(std::move(r.mailbox));
  });
  return out;
}

SelectInfo ImapClient::select(std::string_view mailbox) {
  SelectInfo info;
  RespText done = command("SELECT " + quote(mailbox), [&](Response& r) {
    if (r.data == DataKind::Exists) {
      info.exists = r.number;
    } else if (r.data == DataKind::Flags) {
      info.flags = std::move(r.atoms);
    } else if (r.status == Status::Ok && r.text.code) {
      const auto& code = *r.text.code;
      if (code.name == "UIDVALIDITY") info.uidvalidity = code_number(code.args);
      if (code.name == "UIDNEXT") info.uidnext = code_number(code.args);
      if (code.name == "MAILBOXID") info.mailbox_id = code_objectid(code.args);
    }
  });
  info.read_only = done.code && done.code->name == "READ-ONLY";
  return info;
}

void ImapClient::create(std::string_view mailbox) { command("CREATE " + quote(mailbox)); }

void ImapClient::rename(std::string_view from, std::string_view to) {
  command("RENAME " + quote(from) + " " + quote(to));
}

void ImapClient::delete_mailbox(std::string_view mailbox) { command("DELETE " + quote(mailbox)); }

void ImapClient::subscribe(std::string_view mailbox) { command("SUBSCRIBE " + quote(mailbox)); }

// ---- messages ----

void ImapClient::uid_fetch(std::string_view uid_set, std::string_view items,
                           const std::function<void(FetchData&)>& each) {
  CommandClock clock(*this);
  read_uid_fetch(send_uid_fetch(uid_set, items), each);
}

std::string ImapClient::send_uid_fetch(std::string_view uid_set, std::string_view items) {
  std::string text = "UID FETCH ";
  text.append(uid_set).append(" ").append(items);
  return send_command(text);
}

void ImapClient::read_uid_fetch(const std::string& tag, const std::function<void(FetchData&)>& each) {
  read_answer(tag, [&](Response& r) {
    if (r.data == DataKind::Fetch) each(r.fetch);
  });
}

std::vector<std::uint32_t> ImapClient::uid_search(std::string_view criteria) {
  std::vector<std::uint32_t> out;
  command("UID SEARCH " + std::string(criteria), [&](Response& r) {
    if (r.data == DataKind::Search) out.insert(out.end(), r.numbers.begin(), r.numbers.end());
  });
  return out;
}

void ImapClient::uid_store(std::string_view uid_set, std::string_view item) {
  std::string text = "UID STORE ";
  text.append(uid_set).append(" ").append(item);
  command(text);
}

std::optional<CopyUid> ImapClient::copy_command(std::string_view verb, std::string_view uid_set,
                                                std::string_view mailbox) {
  std::optional<CopyUid> out;
  RespText done = command(std::string(verb) + " " + std::string(uid_set) + " " + quote(mailbox), [&](Response& r) {
    // MOVE sends its COPYUID untagged, before the expunges of what it moved.
    if (!out && r.status == Status::Ok && r.text.code) out = read_copyuid(*r.text.code);
  });
  if (!out && done.code) out = read_copyuid(*done.code);
  return out;
}

std::optional<CopyUid> ImapClient::uid_copy(std::string_view uid_set, std::string_view mailbox) {
  return copy_command("UID COPY", uid_set, mailbox);
}

std::optional<CopyUid> ImapClient::uid_move(std::string_view uid_set, std::string_view mailbox) {
  return copy_command("UID MOVE", uid_set, mailbox);
}

void ImapClient::uid_expunge(std::string_view uid_set) { command("UID EXPUNGE " + std::string(uid_set)); }

void ImapClient::expunge() { command("EXPUNGE"); }

RespText ImapClient::append(std::string_view mailbox, const std::vector<std::string>& flags, std::string_view message) {
  std::string line = "APPEND " + quote(mailbox) + " " + flag_list(flags) + " {" + std::to_string(message.size()) + "}";
  check_line(line);
  CommandClock clock(*this);
  std::string tag = next_tag();
  send_line(tag + " " + line);
  for (;;) {
    Frame f = read_frame();
    if (!f.malformed && f.response.kind == ResponseKind::Continuation) break;
    // Untagged data may come first. A NO or BAD to the command is a refusal like one after the
    // upload (over quota, no such folder); anything else means the upload may not start.
    if (!f.malformed && f.response.kind == ResponseKind::Untagged) continue;
    if (!f.malformed && f.response.kind == ResponseKind::Tagged && f.response.tag == tag &&
        f.response.status != Status::Ok)
      throw_tagged_failure(f.response);
    throw ImapError(ImapError::Kind::Append, net_texts::kAppendRefused);
  }
  std::string out;
  out.reserve(message.size() + 2);
  out.append(message).append("\r\n");
  on_stream([&] { stream_->write_all(out); });
  return finish(tag, {});
}

// ---- IDLE ----

void ImapClient::idle_start() {
  CommandClock clock(*this);
  idle_tag_ = next_tag();
  idle_changed_early_ = false;
  idle_finished_ = false;
  send_line(idle_tag_ + " IDLE");
  for (;;) {
    Frame f = read_frame();
    if (f.malformed) throw parse_error();
    Response& r = f.response;
    if (r.kind == ResponseKind::Continuation) return;
    if (r.kind == ResponseKind::Untagged) {
      // News that came before the server started idling still counts for this cycle.
      idle_changed_early_ = true;
      continue;
    }
    idle_finished_ = true;
    if (r.tag != idle_tag_)
      throw ImapError(ImapError::Kind::Unexpected, net_texts::kUnexpectedTag + truncate_chars(r.tag, 32));
    if (r.status != Status::Ok) throw_tagged_failure(r);
    throw unexpected();  // a tagged OK without idling
  }
}

IdleWake ImapClient::idle_wait(std::chrono::milliseconds cycle) {
  if (idle_changed_early_ || idle_finished_) {
    idle_changed_early_ = false;
    return IdleWake::Changed;
  }
  // The whole wait is one cycle: keep-alive lines do not start it again.
  auto previous = stream_->read_timeout();
  stream_->set_read_timeout(cycle);
  stream_->start_deadline(cycle, 0);
  struct Restore {
    net::TlsStream& s;
    std::chrono::milliseconds t;
    ~Restore() {
      s.set_read_timeout(t);
      s.end_deadline();
    }
  } restore{*stream_, previous};
  for (;;) {
    Frame f;
    try {
      f = read_frame();
    } catch (const NetError& e) {
      if (e.kind() == NetError::Kind::Timeout) return IdleWake::TimedOut;
      throw;
    }
    if (iequals_ascii(f.bytes, kStillHere)) continue;
    if (!f.malformed && f.response.kind == ResponseKind::Tagged && f.response.tag == idle_tag_) idle_finished_ = true;
    return IdleWake::Changed;
  }
}

void ImapClient::idle_done() {
  if (idle_finished_) return;
  idle_finished_ = true;
  CommandClock clock(*this);
  send_line("DONE");
  finish(idle_tag_, {});
}

}  // namespace qs::imap
