#include "sync/connect.hpp"

#include <initializer_list>

#include "net/imap/error.hpp"
#include "sync/texts.hpp"

namespace qs {

namespace {

// Replaces each "{}" of `pattern` with the next value.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto it = values.begin();
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern.compare(i, 2, "{}") == 0 && it != values.end()) {
      out.append(*it++);
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

}  // namespace

net::CertificateTrust imap_trust(const Account& account) {
  return net::CertificateTrust::for_account(account.accept_invalid_certs, account.imap_cert_sha256);
}

ImapSession connect_imap(const Account& account, const std::string& secret, StopSignal* stop) {
  return connect_imap(account, secret, imap_trust(account), stop);
}

ImapSession connect_imap(const Account& account, const std::string& secret, const net::CertificateTrust& trust,
                         StopSignal* stop) {
  // Built before connecting: a TLS layer that cannot be set up is reported with its own text.
  std::unique_ptr<net::TlsClientConfig> tls;
  try {
    tls = std::make_unique<net::TlsClientConfig>(trust);
  } catch (const std::exception& e) {
    throw AppError(e.what());
  }

  const bool starttls = account.imap_security == "starttls";
  std::unique_ptr<imap::ImapClient> client;
  StopSignal::Hold hold;
  try {
    auto stream = net::TlsStream::connect(account.imap_host, account.imap_port, kImapConnectTimeout);
    stream->set_read_timeout(kImapReadTimeout);
    stream->set_write_timeout(kImapReadTimeout);
    if (stop) hold = stop->hold(stream->abort_handle());
    client = std::make_unique<imap::ImapClient>(std::move(stream));
    client->set_command_time_limit(kImapCommandTimeLimit);
    if (starttls) {
      client->read_greeting();
      client->starttls(*tls, account.imap_host);  // the next command is tagged a1 again
    } else {
      client->stream().start_tls(*tls, account.imap_host);
      client->read_greeting();  // OK, PREAUTH and BYE all go on to the sign-in
    }
  } catch (const std::exception& e) {
    throw AppError(fill(sync_texts::kCouldNotReach,
                        {account.imap_host, std::to_string(account.imap_port), std::string(e.what())}));
  }

  try {
    if (account.auth_type == "oauth2") {
      client->authenticate_xoauth2(account.username, secret);
    } else {
      client->login(account.username, secret);
    }
  } catch (const std::exception& e) {
    // Dropped without LOGOUT.
    throw AppError(fill(sync_texts::kSignInFailed, {std::string(e.what())}));
  }
  return ImapSession{std::move(*client)};
}

void check_capabilities(ImapSession& session) {
  session.idle = session.move = session.uidplus = false;
  try {
    for (const auto& name : session.client.capability()) {
      if (name == "IDLE") session.idle = true;
      if (name == "MOVE") session.move = true;
      if (name == "UIDPLUS") session.uidplus = true;
    }
  } catch (const std::exception&) {
    session.idle = session.move = session.uidplus = false;
  }
}

}  // namespace qs
