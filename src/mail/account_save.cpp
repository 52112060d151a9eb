#include "mail/account_save.hpp"

#include <chrono>

#include "mail/account_form.hpp"
#include "mail/send.hpp"
#include "mail/texts.hpp"
#include "net/smtp/address.hpp"
#include "platform/credentials.hpp"
#include "store/txn.hpp"
#include "sync/connect.hpp"
#include "util/app_error.hpp"

namespace qs {

namespace {

constexpr std::chrono::milliseconds kSmtpTestTimeout{25'000};

net::CertificateTrust test_trust(const Account& account) {
  return account.accept_invalid_certs ? net::CertificateTrust::any() : net::CertificateTrust::verify();
}

std::string form_password(const AccountInput& form) {
  if (!form.password.empty()) return form.password;
  if (!form.id) throw AppError(std::string(mail_texts::kEnterPassword));
  return account_password(*form.id);
}

// The new row, its pins, nothing else: a new account's keyring entry is written after this.
std::int64_t store_account_row(Guarded<Db>& main_db, const AccountInput& form, const SeenCertificates& seen) {
  auto db = main_db.lock();
  Txn txn(*db);
  std::optional<std::int64_t> id = upsert_account(*db, form);
  if (!id) throw AppError(std::string(mail_texts::kAccountNotSaved));
  if (form.accept_invalid_certs) {
    set_certificate_pins(*db, *id, seen.imap_sha256, seen.smtp_sha256);
  } else {
    set_certificate_pins(*db, *id, "", "");
  }
  txn.commit();
  return *id;
}

// A new id never inherits a credential: an entry left under it (another store on this computer, a
// crash before a rollback) goes before the password is written.
void store_new_account_password(Guarded<Db>& main_db, std::int64_t id, const std::string& password) {
  try {
    AccountCredential entry = account_credential(id);
    try {
      entry.remove();
    } catch (const CredentialError& e) {
      throw AppError(mail_texts::could_not_save_password(e.what()));
    }
    save_account_password(id, password);
  } catch (const AppError&) {
    // No row without its password, so that trying again does not make a second account.
    auto db = main_db.lock();
    delete_account_row(*db, id);
    throw;
  }
}

}  // namespace

std::string test_smtp_login(const Account& account, const std::string& password, const net::CertificateTrust& trust) {
  const auto failure = [&](std::string_view cause) {
    return AppError(mail_texts::smtp_failure(account.smtp_host, account.smtp_port, cause));
  };
  smtp::Transport t;
  t.host = account.smtp_host;
  t.port = account.smtp_port;
  t.hello_name = smtp::hello_name();
  try {
    SmtpSecurity security = build_smtp_transport(account, trust);
    t.security = security.security;
    t.tls = std::move(security.tls);
  } catch (const smtp::SmtpError& e) {
    throw failure(e.what());
  }
  t.timeout = kSmtpTestTimeout;
  t.credentials = smtp::Credentials{account.username, password};
  smtp::LoginCheck check;
  try {
    check = smtp::check_login(t);
  } catch (const smtp::SmtpError& e) {
    throw failure(e.what());
  }
  if (!check.noop_ok) throw AppError(mail_texts::smtp_unreachable(account.smtp_host, account.smtp_port));
  return check.certificate_sha256;
}

SeenCertificates test_account_sign_in(const Account& account, const std::string& password) {
  const net::CertificateTrust trust = test_trust(account);
  SeenCertificates seen;
  try {
    ImapSession session = connect_imap(account, password, trust);
    seen.imap_sha256 = session.client.stream().peer_certificate_sha256();
    try {
      session.client.logout();
    } catch (const std::exception&) {
      // The test already passed; a goodbye that fails changes nothing.
    }
  } catch (const AppError& e) {
    throw AppError(mail_texts::incoming_failed(e.what()));
  }
  try {
    seen.smtp_sha256 = test_smtp_login(account, password, trust);
  } catch (const AppError& e) {
    throw AppError(mail_texts::outgoing_failed(e.what()));
  }
  return seen;
}

void save_account_password(std::int64_t account_id, const std::string& password) {
  AccountCredential entry = account_credential(account_id);
  try {
    entry.write(password);
  } catch (const CredentialError& e) {
    throw AppError(mail_texts::could_not_save_password(e.what()));
  }
}

Account save_account(const MailContext& mail, const AccountInput& raw_form,
                     const ForgetAccountDevices& forget_devices) {
  const AccountInput form = clean_account_form(raw_form);
  check_account_form(form);
  const std::string password = form_password(form);

  const SeenCertificates seen = test_account_sign_in(test_account(form), password);

  const std::int64_t id = store_account_row(mail.main_db, form, seen);
  if (form.id) {
    save_account_password(id, password);
  } else {
    store_new_account_password(mail.main_db, id, password);
  }
  // A password typed for an existing account, even the same one, signs its remote computers out.
  if (form.id && !form.password.empty() && forget_devices) {
    auto db = mail.main_db.lock();
    forget_devices(*db, id);
  }
  start_sync_worker(mail.sync_context, id);

  std::optional<Account> saved;
  {
    auto db = mail.main_db.lock();
    saved = load_account(*db, id);
  }
  if (!saved) throw AppError(std::string(mail_texts::kAccountNotSaved));
  return *saved;
}

}  // namespace qs
