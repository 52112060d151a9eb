#include "mail/send.hpp"

#include <chrono>

#include "content/unicode_lower.hpp"
#include "mail/drafts.hpp"
#include "mail/message_actions.hpp"
#include "mail/texts.hpp"
#include "net/smtp/address.hpp"
#include "store/store_message.hpp"
#include "sync/ops.hpp"
#include "sync/role_folder.hpp"

namespace qs {

namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void file_sent_copy(Txn& txn, const std::filesystem::path& data_dir, const Account& account,
                    const OutgoingMessage& message) {
  std::optional<Folder> sent = find_role_folder(txn.db(), account.id, "sent");
  if (!sent) return;
  MessageInput input;
  input.raw = message.stored;
  input.account_id = account.id;
  input.folder_id = sent->id;
  input.arrival = now_seconds();
  input.seen = true;
  const std::int64_t id = store_message(txn, data_dir, input);
  enqueue_op(txn.db(), account.id, Op{Op::Append{sent->path, id, {"\\Seen"}, false}});
}

// The answered mark is a courtesy: whatever it does is undone when it fails, and the rest of the
// filing goes on.
void try_mark_answered(Txn& txn, std::int64_t message_id) {
  Db& db = txn.db();
  db.exec_batch("SAVEPOINT mark_answered");
  try {
    apply_flag_change(txn, {message_id}, "answered", true);
    db.exec_batch("RELEASE mark_answered");
  } catch (const InternalFault&) {
    throw;
  } catch (const std::exception&) {
    db.exec_batch("ROLLBACK TO mark_answered; RELEASE mark_answered");
  }
}

}  // namespace

net::CertificateTrust smtp_trust(const Account& account) {
  return net::CertificateTrust::for_account(account.accept_invalid_certs, account.smtp_cert_sha256);
}

SmtpSecurity build_smtp_transport(const Account& account) { return build_smtp_transport(account, smtp_trust(account)); }

SmtpSecurity build_smtp_transport(const Account& account, const net::CertificateTrust& trust) {
  if (account.smtp_security == "none") {
    if (!smtp::is_local_host(account.smtp_host)) throw AppError(std::string(mail_texts::kPlainSmtpRefused));
    return SmtpSecurity{smtp::Security::Plain, nullptr};
  }
  std::shared_ptr<const net::TlsClientConfig> tls;
  try {
    tls = std::make_shared<const net::TlsClientConfig>(trust);
  } catch (const net::NetError& e) {
    throw smtp::SmtpError(smtp::SmtpError::Kind::Tls, e.what());
  }
  return SmtpSecurity{account.smtp_security == "starttls" ? smtp::Security::StartTls : smtp::Security::Tls,
                      std::move(tls)};
}

void send_smtp(const Account& account, const std::string& password, const OutgoingMessage& message) {
  if (message.recipients.empty()) throw AppError(std::string(mail_texts::kNoRecipient));
  SmtpSecurity security = build_smtp_transport(account);
  if (!smtp::is_valid_address(message.sender)) throw AppError(std::string(mail_texts::kBadSender));
  for (const auto& r : message.recipients)
    if (!smtp::is_valid_address(r)) throw AppError(mail_texts::bad_recipient(r));

  smtp::Transport transport;
  transport.host = account.smtp_host;
  transport.port = account.smtp_port;
  transport.security = security.security;
  transport.tls = std::move(security.tls);
  transport.hello_name = smtp::hello_name();
  if (!password.empty()) transport.credentials = smtp::Credentials{account.username, password};
  transport.sign_in = account.auth_type == "oauth2" ? smtp::SignIn::XOAuth2 : smtp::SignIn::PlainOrLogin;
  try {
    smtp::send_mail(transport, smtp::Envelope{message.sender, message.recipients}, message.bytes_to_send());
  } catch (const smtp::SmtpError& e) {
    throw AppError(mail_texts::server_refused(e.what()), e.what());
  }
}

void after_send(Db& db, const std::filesystem::path& data_dir, const Account& account, const DraftInput& draft,
                const OutgoingMessage& message) {
  Txn txn(db);
  if (lower_unicode(account.imap_host).find(kSelfFilingProvider) == std::string::npos)
    file_sent_copy(txn, data_dir, account, message);
  if (draft.draft_id) remove_previous_draft(txn, data_dir, *draft.draft_id);
  if (draft.reply_to_id) try_mark_answered(txn, *draft.reply_to_id);
  txn.commit();
}

void file_sent_message(const MailContext& mail, const Account& account, const DraftInput& draft,
                       const OutgoingMessage& message) {
  std::optional<std::string> failure;
  {
    auto db = mail.main_db.lock();
    try {
      after_send(*db, mail.data_dir, account, draft, message);
    } catch (const InternalFault&) {
      throw;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (mail.sync_context) notify_account_changed(*mail.sync_context, account.id);
  if (failure) throw AppError(mail_texts::sent_not_filed(*failure));
}

}  // namespace qs
