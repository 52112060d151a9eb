// Opening a signed-in IMAP session to an account's server: TCP, TLS from the first byte or after
// STARTTLS (never unencrypted), then LOGIN or AUTHENTICATE XOAUTH2. Every part of the program
// that talks IMAP gets its session here.
//
// connect_imap blocks the calling thread (connect at most 30 s, each read 300 s, each whole command
// 300 s plus the time its bytes take at the client's minimum rate) and shares nothing; the session
// it answers belongs to one thread at a time.
#pragma once

#include <chrono>
#include <string>

#include "net/imap/client.hpp"
#include "store/accounts.hpp"
#include "sync/stop_signal.hpp"

namespace qs {

inline constexpr std::chrono::milliseconds kImapConnectTimeout{30'000};
inline constexpr std::chrono::milliseconds kImapReadTimeout{300'000};
inline constexpr std::chrono::milliseconds kImapCommandTimeLimit{300'000};
// The goodbye of a worker that ends.
inline constexpr std::chrono::milliseconds kLogoutTimeLimit{5'000};

// A signed-in session and what the capability check found (all false until it runs).
struct ImapSession {
  imap::ImapClient client;
  bool idle = false;
  bool move = false;
  bool uidplus = false;
};

// Signs in to `account`'s IMAP server with `secret` (the mail password, or the access token when
// `auth_type` is exactly "oauth2"). Failures throw AppError with the text the user sees:
// the TLS layer's text when TLS cannot be set up, "could not reach {host}:{port} ({cause})" up to
// and including the greeting, "sign-in failed: {cause}" for the sign-in.
// With `stop`, setting it while the connection is made and signed in aborts it (at once when it is
// already set). The server's certificate must pass the usual checks, or be the one pinned for the
// account (imap_trust).
ImapSession connect_imap(const Account& account, const std::string& secret, StopSignal* stop = nullptr);
// The same with the certificate rule given (the sign-in test of an account being saved accepts any
// and reads it from client.stream().peer_certificate_sha256()).
ImapSession connect_imap(const Account& account, const std::string& secret, const net::CertificateTrust& trust,
                         StopSignal* stop = nullptr);

// What the account accepts of its IMAP server's certificate.
net::CertificateTrust imap_trust(const Account& account);

// Sets the three flags from CAPABILITY (exact, case-sensitive names). Never fails: on any error
// the flags stay false and the session is used all the same.
void check_capabilities(ImapSession& session);

}  // namespace qs
