#include "support/scripted_peer.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qs::test {
namespace {

// An IMAP tag: astring characters except "+".
constexpr const char* kTagRegex = R"(([^\s(){%*"\\+]+))";

std::string escape_regex(const std::string& text) {
  static const std::string specials = R"(\^$.|?*+()[]{}/)";
  std::string out;
  for (char c : text) {
    if (specials.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// Capturing groups opened in a regex text (an unescaped "(" not followed by "?").
int count_groups(const std::string& re) {
  int n = 0;
  for (size_t i = 0; i < re.size(); ++i) {
    if (re[i] == '\\') {
      ++i;
    } else if (re[i] == '(' && (i + 1 >= re.size() || re[i + 1] != '?')) {
      ++n;
    }
  }
  return n;
}

// Turns a pattern into a regex: {tag} becomes a group that remembers the tag, {any} any text, the
// rest is exact text (client, client_until) or regex text (client_matches). Returns the regex and
// the group number of the first {tag} (0 when there is none).
std::pair<std::shared_ptr<std::regex>, int> compile(const std::string& pattern, bool exact) {
  std::string re;
  int tag_group = 0;
  size_t pos = 0;
  while (pos < pattern.size()) {
    size_t tag = pattern.find("{tag}", pos), any = pattern.find("{any}", pos);
    size_t next = std::min(tag, any);
    std::string plain = pattern.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    re += exact ? escape_regex(plain) : plain;
    if (next == std::string::npos) break;
    if (next == tag) {
      if (!tag_group) tag_group = count_groups(re) + 1;
      re += kTagRegex;
    } else {
      re += "(?:.*)";
    }
    pos = next + 5;
  }
  return {std::make_shared<std::regex>(re), tag_group};
}

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace

ScriptedPeer::ScriptedPeer(std::optional<CertFiles> cert, std::chrono::milliseconds step_timeout)
    : cert_(std::move(cert)), timeout_(step_timeout) {
  if (!cert_) cert_ = TestCa::instance().server();
  listen_fd_ = listen_loopback(&port_);
}

ScriptedPeer::~ScriptedPeer() {
  if (thread_.joinable()) {
    bool running;
    {
      std::lock_guard lock(mu_);
      running = !done_;
      stop_ = true;
      if (active_fd_ >= 0) shutdown(active_fd_, SHUT_RDWR);
    }
    shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    if (!finished_) {
      std::lock_guard lock(mu_);
      if (running)
        ADD_FAILURE() << "scripted peer: destroyed before its script ended (call finish())";
      else if (!error_.empty())
        ADD_FAILURE() << "scripted peer: " << error_;
    }
  }
  ::close(listen_fd_);
}

ScriptedPeer& ScriptedPeer::add(Step step) {
  if (thread_.joinable()) throw std::logic_error("scripted peer: script changed after start()");
  steps_.push_back(std::move(step));
  return *this;
}

ScriptedPeer& ScriptedPeer::server(std::string line) { return add({Step::Send, line + "\r\n"}); }
ScriptedPeer& ScriptedPeer::server_raw(std::string bytes) { return add({Step::Send, std::move(bytes)}); }
ScriptedPeer& ScriptedPeer::server_trickle(std::string bytes) { return add({Step::Trickle, std::move(bytes)}); }

ScriptedPeer& ScriptedPeer::client(std::string pattern) {
  auto [re, group] = compile(pattern, true);
  return add({Step::Expect, std::move(pattern), {}, {}, re, group});
}

ScriptedPeer& ScriptedPeer::client_matches(std::string regex) {
  auto [re, group] = compile(regex, false);
  return add({Step::ExpectRegex, std::move(regex), {}, {}, re, group});
}

ScriptedPeer& ScriptedPeer::client_until(std::string pattern) {
  auto [re, group] = compile(pattern, true);
  return add({Step::ExpectUntil, std::move(pattern), {}, {}, re, group});
}

ScriptedPeer& ScriptedPeer::client_bytes(std::string bytes) { return add({Step::ExpectBytes, std::move(bytes)}); }
ScriptedPeer& ScriptedPeer::starttls() { return add({Step::Tls, "TLS handshake"}); }
ScriptedPeer& ScriptedPeer::tls_refused() { return add({Step::TlsRefused, "refused TLS handshake"}); }
ScriptedPeer& ScriptedPeer::client_closes() { return add({Step::ExpectClose, "client closes"}); }
ScriptedPeer& ScriptedPeer::hang_up() { return add({Step::HangUp, "server hangs up"}); }
ScriptedPeer& ScriptedPeer::drop() { return add({Step::Drop, "server resets the connection"}); }
ScriptedPeer& ScriptedPeer::next_connection() { return add({Step::Next, "next connection"}); }

ScriptedPeer& ScriptedPeer::pause(std::chrono::milliseconds how_long) { return add({Step::Pause, "pause", how_long}); }

ScriptedPeer& ScriptedPeer::client_silent(std::chrono::milliseconds how_long) {
  return add({Step::Silent, "client sends nothing", how_long});
}

ScriptedPeer& ScriptedPeer::check(std::string what, std::function<std::string()> fn) {
  return add({Step::Check, std::move(what), {}, std::move(fn)});
}

std::unique_ptr<net::TlsStream> ScriptedPeer::client_stream() const {
  return net::TlsStream::adopt(connect_loopback(port_));
}

void ScriptedPeer::start() {
  if (thread_.joinable()) throw std::logic_error("scripted peer: started twice");
  thread_ = std::thread([this] { run(); });
}

::testing::AssertionResult ScriptedPeer::finish() {
  if (!thread_.joinable()) return ::testing::AssertionFailure() << "scripted peer: finish() before start()";
  if (!finished_) thread_.join();
  finished_ = true;
  std::lock_guard lock(mu_);
  if (error_.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "scripted peer: " << error_ << "\nconversation:";
  for (const std::string& entry : transcript_) failure << "\n  " << entry;
  return failure;
}

std::vector<std::string> ScriptedPeer::transcript() const {
  std::lock_guard lock(mu_);
  return transcript_;
}

std::string ScriptedPeer::tls_server_name() const {
  std::lock_guard lock(mu_);
  return sni_;
}

void ScriptedPeer::note(std::string entry) {
  std::lock_guard lock(mu_);
  transcript_.push_back(std::move(entry));
}

void ScriptedPeer::set_active(std::optional<LineStream>& conn) {
  std::lock_guard lock(mu_);
  active_fd_ = conn ? conn->fd() : -1;
}

std::optional<LineStream> ScriptedPeer::accept_one() {
  pollfd pfd{listen_fd_, POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(timeout_.count())) <= 0) return std::nullopt;
  {
    std::lock_guard lock(mu_);
    if (stop_) return std::nullopt;
  }
  int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return LineStream(fd);
}

std::string ScriptedPeer::substitute(const std::string& line) const {
  std::string out = line;
  for (size_t at; (at = out.find("{tag}")) != std::string::npos;) out.replace(at, 5, last_tag_);
  return out;
}

bool ScriptedPeer::match_line(const Step& step, const std::string& line) {
  std::smatch m;
  if (!std::regex_match(line, m, *step.re)) return false;
  if (step.tag_group > 0 && static_cast<size_t>(step.tag_group) < m.size() && m[step.tag_group].matched)
    last_tag_ = m[step.tag_group].str();
  return true;
}

void ScriptedPeer::run() {
  std::optional<LineStream> conn = accept_one();
  set_active(conn);
  std::string error = conn ? "" : "no client connected";
  if (conn) note("-- client connected");
  for (size_t i = 0; error.empty() && i < steps_.size(); ++i) {
    std::string why = run_step(steps_[i], conn);
    if (!why.empty()) {
      const Step& s = steps_[i];
      error = "step " + std::to_string(i + 1) + " (" + printable(s.text) + "): " + why;
    }
  }
  {
    // Done before the close, so a client that sees the close sees a finished script.
    std::lock_guard lock(mu_);
    active_fd_ = -1;
    error_ = error;
    done_ = true;
  }
  if (conn) conn->close();
}

std::string ScriptedPeer::run_step(const Step& step, std::optional<LineStream>& conn) {
  auto need_conn = [&]() -> bool { return conn.has_value(); };
  switch (step.kind) {
    case Step::Trickle:
      if (!need_conn()) return "no open connection";
      note("S: " + printable(step.text) + " (a byte at a time)");
      try {
        for (char c : step.text) {
          conn->write(std::string(1, c));
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      } catch (const std::exception& e) {
        return e.what();
      }
      return "";
    case Step::Send: {
      if (!need_conn()) return "no open connection";
      std::string bytes = substitute(step.text);
      std::string shown = bytes.size() >= 2 && bytes.ends_with("\r\n") ? bytes.substr(0, bytes.size() - 2) : bytes;
      note("S: " + printable(shown));
      try {
        conn->write(bytes);
      } catch (const std::exception& e) {
        return e.what();
      }
      return "";
    }
    case Step::Expect:
    case Step::ExpectRegex: {
      if (!need_conn()) return "no open connection";
      auto line = conn->read_line(timeout_);
      if (!line)
        return conn->wait_closed(std::chrono::milliseconds(0)) ? "client closed the connection" : "client sent nothing";
      note("C: " + printable(*line));
      if (!match_line(step, *line)) return "client sent \"" + printable(*line) + "\"";
      return "";
    }
    case Step::ExpectUntil: {
      if (!need_conn()) return "no open connection";
      for (;;) {
        auto line = conn->read_line(timeout_);
        if (!line) return "client stopped before sending it";
        note("C: " + printable(*line));
        if (match_line(step, *line)) return "";
      }
    }
    case Step::ExpectBytes: {
      if (!need_conn()) return "no open connection";
      auto bytes = conn->read_bytes(step.text.size(), timeout_);
      if (!bytes) return "client sent fewer bytes";
      note("C: " + printable(*bytes));
      if (*bytes != step.text) return "client sent other bytes";
      return "";
    }
    case Step::Tls:
    case Step::TlsRefused: {
      if (!need_conn()) return "no open connection";
      try {
        conn->start_tls_server(*cert_, timeout_);
      } catch (const std::exception& e) {
        note(std::string("-- TLS handshake failed: ") + e.what());
        if (step.kind == Step::TlsRefused) {
          {
            std::lock_guard lock(mu_);
            active_fd_ = -1;
          }
          conn->reset();
          conn.reset();
          return "";
        }
        return e.what();
      }
      {
        std::lock_guard lock(mu_);
        sni_ = conn->tls_server_name();
      }
      note("-- TLS established");
      return step.kind == Step::TlsRefused ? "client accepted the certificate" : "";
    }
    case Step::ExpectClose: {
      if (!need_conn()) return "no open connection";
      bool closed = conn->wait_closed(timeout_);
      if (!closed) {
        auto line = conn->read_line(std::chrono::milliseconds(0));
        return line ? "client sent \"" + printable(*line) + "\" instead of closing" : "client kept the connection open";
      }
      note("-- client closed");
      {
        std::lock_guard lock(mu_);
        active_fd_ = -1;
      }
      conn.reset();
      return "";
    }
    case Step::HangUp:
    case Step::Drop:
    case Step::Next: {
      if (conn) {
        {
          std::lock_guard lock(mu_);
          active_fd_ = -1;
        }
        if (step.kind == Step::Drop) {
          conn->reset();
          note("-- server reset the connection");
        } else {
          conn->close();
          note("-- server closed the connection");
        }
        conn.reset();
      }
      if (step.kind != Step::Next) return "";
      conn = accept_one();
      set_active(conn);
      if (!conn) return "no further connection";
      note("-- client connected");
      return "";
    }
    case Step::Pause:
      if (conn) {
        pollfd pfd{conn->fd(), POLLRDHUP, 0};
        poll(&pfd, 1, static_cast<int>(step.duration.count()));
      } else {
        std::this_thread::sleep_for(step.duration);
      }
      return "";
    case Step::Silent: {
      if (!need_conn()) return "no open connection";
      if (conn->wait_closed(step.duration)) return "";
      auto bytes = conn->read_bytes(1, std::chrono::milliseconds(0));
      return bytes ? "client sent \"" + printable(*bytes) + "...\"" : "";
    }
    case Step::Check: {
      std::string why = step.fn();
      note("-- check " + step.text + (why.empty() ? ": ok" : ": " + why));
      return why;
    }
  }
  return "unknown step";
}

}  // namespace qs::test
