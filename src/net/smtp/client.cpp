#include "net/smtp/client.hpp"

#include <map>

#include "net/smtp/reply.hpp"
#include "net/texts.hpp"
#include "util/text.hpp"

namespace qs::smtp {

namespace {

using Kind = SmtpError::Kind;

// How long the goodbye may take after a refusal; the answer changes nothing.
constexpr std::chrono::milliseconds kQuitTimeout{5'000};

bool has_non_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return true;
  return false;
}

// A failure of the connection once it is made.
Kind net_kind(const net::NetError& e) {
  switch (e.kind()) {
    case net::NetError::Kind::Tls: return Kind::Tls;
    case net::NetError::Kind::Protocol: return Kind::Response;
    default: return Kind::Network;
  }
}

[[noreturn]] void throw_reply(const Reply& r) {
  if (r.code >= 500) throw SmtpError(Kind::Permanent, r.text(), r.code);
  if (r.code >= 400) throw SmtpError(Kind::Transient, r.text(), r.code);
  std::string shown = std::to_string(r.code);
  std::string text = r.text();
  if (!text.empty()) shown += " " + text;
  throw SmtpError(Kind::Response, net_texts::kUnexpectedReply + shown);
}

// One connection's dialogue. Network failures leave as NetError; send_mail maps them.
class Session {
 public:
  Session(const Transport& t, std::unique_ptr<net::TlsStream> stream) : t_(t), stream_(std::move(stream)) {
    stream_->set_read_timeout(t.timeout);
    stream_->set_write_timeout(t.timeout);
  }

  void handshake() {
    try {
      stream_->start_tls(*t_.tls, t_.host);
    } catch (const net::NetError& e) {
      broken_ = true;  // a half-made TLS layer carries no goodbye
      throw SmtpError(Kind::Tls, e.what());
    }
  }

  Reply command(std::string_view line) {
    if (line.find_first_of("\r\n") != std::string_view::npos) throw SmtpError(Kind::Client, net_texts::kBadCommandText);
    std::string out(line);
    out += "\r\n";
    stream_->write_all(out);
    return read_reply(*stream_);
  }

  // The reply must carry exactly `code`; 4xx and 5xx are the server's refusal.
  Reply expect(Reply r, int code) {
    if (r.code != code) throw_reply(r);
    return r;
  }

  void greet() { expect(read_reply(*stream_), 220); }

  void hello() {
    Reply r = command("EHLO " + t_.hello_name);
    if (r.code == 250) {
      extensions_ = parse_extensions(r);
      return;
    }
    // A server that does not know EHLO may still know HELO; it then announces no extensions.
    if (r.code == 500 || r.code == 502) {
      expect(command("HELO " + t_.hello_name), 250);
      extensions_.clear();
      return;
    }
    throw_reply(r);
  }

  void starttls() {
    if (!extensions_.count("STARTTLS")) throw SmtpError(Kind::Tls, net_texts::kNoStartTls);
    expect(command("STARTTLS"), 220);
    handshake();
    hello();
  }

  void sign_in() {
    const Credentials& c = *t_.credentials;
    std::vector<std::string> offered = auth_mechanisms(extensions_);
    auto offers = [&](const char* m) {
      for (const auto& o : offered)
        if (o == m) return true;
      return false;
    };
    if (t_.sign_in == SignIn::XOAuth2) {
      if (!offers("XOAUTH2")) throw SmtpError(Kind::Client, net_texts::kNoAuthMechanism);
      std::string token = "user=" + c.user + "\x01" + "auth=Bearer " + c.secret + "\x01\x01";
      Reply r = command("AUTH XOAUTH2 " + base64_encode(token));
      // A refusal comes as a 334 challenge (the error details) that must be answered empty first.
      if (r.code == 334) r = command("");
      expect(r, 235);
    } else if (offers("PLAIN")) {
      std::string response = base64_encode(std::string(1, '\0') + c.user + std::string(1, '\0') + c.secret);
      Reply r = command("AUTH PLAIN " + response);
      if (r.code == 334) r = command(response);
      expect(r, 235);
    } else if (offers("LOGIN")) {
      expect(command("AUTH LOGIN"), 334);
      expect(command(base64_encode(c.user)), 334);
      expect(command(base64_encode(c.secret)), 235);
    } else {
      throw SmtpError(Kind::Client, net_texts::kNoAuthMechanism);
    }
  }

  void transaction(const Envelope& env, std::string_view data) {
    bool utf8 = has_non_ascii(env.from);
    for (const auto& r : env.to) utf8 = utf8 || has_non_ascii(r);
    bool eight_bit = has_non_ascii(data);
    if (utf8 && !extensions_.count("SMTPUTF8")) throw SmtpError(Kind::Client, net_texts::kNoSmtpUtf8);
    if (eight_bit && !extensions_.count("8BITMIME")) throw SmtpError(Kind::Client, net_texts::kNo8BitMime);

    std::string mail = "MAIL FROM:<" + env.from + ">";
    if (eight_bit) mail += " BODY=8BITMIME";
    if (utf8) mail += " SMTPUTF8";
    expect(command(mail), 250);
    for (const auto& rcpt : env.to) {
      Reply r = command("RCPT TO:<" + rcpt + ">");
      if (r.code != 250 && r.code != 251) throw_reply(r);
    }
    expect(command("DATA"), 354);
    stream_->write_all(dot_stuff(data));
    expect(read_reply(*stream_), 250);
  }

  bool noop() {
    try {
      Reply r = command("NOOP");
      return r.code >= 200 && r.code < 300;
    } catch (const std::exception&) {
      broken_ = true;
      return false;
    }
  }

  const std::string& certificate_sha256() const { return stream_->peer_certificate_sha256(); }

  // QUIT and close; nothing that happens here is reported.
  void quit() noexcept {
    if (broken_) {
      close();
      return;
    }
    try {
      stream_->set_read_timeout(std::min(t_.timeout, kQuitTimeout));
      stream_->set_write_timeout(std::min(t_.timeout, kQuitTimeout));
      stream_->write_all("QUIT\r\n");
      read_reply(*stream_);
    } catch (...) {
    }
    stream_->close();
  }

  void close() noexcept { stream_->close(); }

 private:
  const Transport& t_;
  std::unique_ptr<net::TlsStream> stream_;
  std::map<std::string, std::string> extensions_;
  bool broken_ = false;
};

std::unique_ptr<net::TlsStream> open_stream(const Transport& transport) {
  try {
    return net::TlsStream::connect(transport.host, transport.port, transport.timeout);
  } catch (const net::NetError& e) {
    throw SmtpError(e.kind() == net::NetError::Kind::Tls ? Kind::Tls : Kind::Connection, e.what());
  }
}

// Greeting, hello, TLS as the transport says, and the sign-in when there are credentials.
void open_session(Session& session, const Transport& transport) {
  if (transport.security == Security::Tls) session.handshake();
  session.greet();
  session.hello();
  if (transport.security == Security::StartTls) session.starttls();
  if (transport.credentials) session.sign_in();
}

}  // namespace

std::string dot_stuff(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 64 + 8);
  bool line_start = true;
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      out += "\r\n";
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = false;
  }
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

LoginCheck check_login(const Transport& transport) {
  Session session(transport, open_stream(transport));
  LoginCheck check;
  try {
    open_session(session, transport);
    check.certificate_sha256 = session.certificate_sha256();
  } catch (const SmtpError&) {
    session.quit();
    throw;
  } catch (const net::NetError& e) {
    session.close();
    throw SmtpError(net_kind(e), e.what());
  }
  check.noop_ok = session.noop();
  session.quit();
  return check;
}

void send_mail(const Transport& transport, const Envelope& envelope, std::string_view data) {
  Session session(transport, open_stream(transport));
  try {
    open_session(session, transport);
    session.transaction(envelope, data);
  } catch (const SmtpError&) {
    session.quit();
    throw;
  } catch (const net::NetError& e) {
    session.close();
    throw SmtpError(net_kind(e), e.what());
  }
  session.quit();
}

}  // namespace qs::smtp
