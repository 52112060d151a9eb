// Sending a built message over SMTP and filing what sending leaves behind: the read copy in the
// Sent folder queued for upload, the removal of the draft it came from, and the answered mark on
// the message it replies to. Also the rule that decides how an account's SMTP connection is
// secured (the account sign-in test uses it too).
//
// Thread rules: send_smtp holds no lock and touches no store; it blocks its caller for the whole
// dialogue (90 s per network step). after_send runs on the shared connection under the caller's
// lock. file_sent_message takes that lock itself, only around after_send.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "mail/draft_input.hpp"
#include "mail/mail_context.hpp"
#include "mail/outgoing.hpp"
#include "net/smtp/client.hpp"
#include "store/accounts.hpp"
#include "store/sqlite.hpp"

namespace qs {

// The IMAP host part that marks a provider which files sent mail itself: no Sent copy is stored.
inline constexpr std::string_view kSelfFilingProvider = "gmail.com";

// How an account's SMTP connection is secured, with its TLS settings unless plain.
struct SmtpSecurity {
  smtp::Security security = smtp::Security::Tls;
  std::shared_ptr<const net::TlsClientConfig> tls;
};

// "none": plain, only to a server on this computer, else "Outgoing mail must use SSL/TLS or
// STARTTLS"; "starttls": STARTTLS required; anything else: TLS from the first byte. TLS settings the
// TLS layer refuses throw the client's "tls error: …".
SmtpSecurity build_smtp_transport(const Account& account);
// The same with the certificate rule given instead of the account's (smtp_trust).
SmtpSecurity build_smtp_transport(const Account& account, const net::CertificateTrust& trust);

// What the account accepts of its SMTP server's certificate: the usual checks, or only the
// certificate pinned when the account was saved.
net::CertificateTrust smtp_trust(const Account& account);

// Sends `message` through the account's SMTP server, signing in with `password` when it is not
// empty (XOAUTH2 with it as the access token when auth_type is "oauth2"). Checks first: a recipient
// at all, the transport, the sender's and each recipient's address. A failure of the dialogue
// throws "The mail server refused the message: {the client's description}".
void send_smtp(const Account& account, const std::string& password, const OutgoingMessage& message);

// In one transaction: the sent copy in the account's Sent folder (unless the provider files it
// itself, or there is no such folder) with its queued upload, the removal of draft.draft_id, and
// the answered mark on draft.reply_to_id (whose failure is ignored). Throws the database error
// after rolling back. REQUIRES: the caller holds the shared connection's lock.
void after_send(Db& db, const std::filesystem::path& data_dir, const Account& account, const DraftInput& draft,
                const OutgoingMessage& message);

// after_send under the shared connection's lock, then notify_account_changed whatever came of it.
// The message has already gone out, so a filing failure throws "Your message was sent, but its copy
// could not be filed: {}", never an error that would lead the user to send again.
void file_sent_message(const MailContext& mail, const Account& account, const DraftInput& draft,
                       const OutgoingMessage& message);

}  // namespace qs
