// Saving an account from the account form: cleaning and checks, live sign-in tests against its IMAP
// and SMTP servers, the account row with its certificate pins, its password in the keyring, and a
// fresh sync worker.
//
// Thread rules: blocks the calling thread for both sign-in tests (IMAP: connect 30 s, each read
// 300 s; SMTP: 25 s per step). The main connection's lock is taken only for the store steps, never
// during a test or a keyring call. Throws AppError with the sentence the user sees.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "mail/mail_context.hpp"
#include "net/tls_stream.hpp"
#include "store/accounts.hpp"

namespace qs {

// Forgets an account's remembered remote computers and its place in remote sessions. Called with
// the main connection's lock held.
using ForgetAccountDevices = std::function<void(Db& db, std::int64_t account_id)>;

// The certificates the sign-in tests saw, to be pinned (empty where none was asked for).
struct SeenCertificates {
  std::string imap_sha256;
  std::string smtp_sha256;
};

// Signs in to both servers of `account` with `password`. With accept_invalid_certs any
// certificate passes and its SHA-256 is answered; otherwise the usual checks apply. Throws
// "Incoming mail (IMAP): {}" or "Outgoing mail (SMTP): {}".
SeenCertificates test_account_sign_in(const Account& account, const std::string& password);

// The SMTP half: a failure to connect, secure or sign in throws "{host}:{port} ({cause})", a NOOP
// without positive reply "could not reach {host}:{port}". Answers the certificate's SHA-256 when
// TLS was used.
std::string test_smtp_login(const Account& account, const std::string& password, const net::CertificateTrust& trust);

// Replaces the account's keyring entry; throws "credential store: {}" or
// "could not save the password: {}".
void save_account_password(std::int64_t account_id, const std::string& password);

// The whole save; answers the account as stored. A new account whose password cannot be stored is
// removed again; an id that names no account answers "Account was not saved" before any password
// is stored or worker started.
Account save_account(const MailContext& mail, const AccountInput& form, const ForgetAccountDevices& forget_devices);

}  // namespace qs
