#include "store/accounts.hpp"

#include "platform/credentials.hpp"
#include "store/column_read.hpp"
#include "store/db_texts.hpp"
#include "store/store_key.hpp"
#include "util/app_error.hpp"

namespace qs {

void to_json(nlohmann::ordered_json& out, const Account& a) {
  out = nlohmann::ordered_json{
      {"id", a.id},
      {"name", a.name},
      {"email", a.email},
      {"display_name", a.display_name},
      {"color", a.color},
      {"auth_type", a.auth_type},
      {"username", a.username},
      {"imap_host", a.imap_host},
      {"imap_port", a.imap_port},
      {"imap_security", a.imap_security},
      {"smtp_host", a.smtp_host},
      {"smtp_port", a.smtp_port},
      {"smtp_security", a.smtp_security},
      {"accept_invalid_certs", a.accept_invalid_certs},
      {"archive", a.archive},
  };
}

Account read_account_row(const Stmt& st) {
  Account a;
  a.id = read_i64_column(st, 0);
  a.name = read_text_column(st, 1);
  a.email = read_text_column(st, 2);
  a.display_name = read_text_column(st, 3);
  a.color = read_text_column(st, 4);
  a.auth_type = read_text_column(st, 5);
  a.username = read_text_column(st, 6);
  a.imap_host = read_text_column(st, 7);
  a.imap_port = read_u16_column(st, 8);
  a.imap_security = read_text_column(st, 9);
  a.smtp_host = read_text_column(st, 10);
  a.smtp_port = read_u16_column(st, 11);
  a.smtp_security = read_text_column(st, 12);
  a.accept_invalid_certs = read_bool_column(st, 13);
  a.archive = read_bool_column(st, 14);
  return a;
}

std::vector<Account> list_accounts(Db& db) {
  Stmt st = db.prepare(std::string("SELECT ") + kAccountColumns + " FROM accounts ORDER BY id");
  std::vector<Account> out;
  while (st.step()) out.push_back(read_account_row(st));
  return out;
}

std::optional<Account> load_account(Db& db, std::int64_t id) {
  Stmt st = db.prepare(std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return read_account_row(st);
}

std::optional<std::string> AccountCredential::read() const { return credential_store().read(user_); }
void AccountCredential::write(const std::string& password) const { credential_store().write(user_, password); }
void AccountCredential::remove() const { credential_store().remove(user_); }

AccountCredential account_credential(std::int64_t account_id) {
  try {
    (void)credential_store();  // reaching the keyring is what can fail here
  } catch (const CredentialError& e) {
    throw credential_store_error(e);
  }
  return AccountCredential("account-" + std::to_string(account_id));
}

std::string account_password(std::int64_t account_id) {
  AccountCredential entry = account_credential(account_id);
  std::optional<std::string> password;
  try {
    password = entry.read();
  } catch (const CredentialError& e) {
    throw no_saved_password_error(e);
  }
  if (!password) throw no_saved_password_error(CredentialError(std::string(db_texts::kNoMatchingEntry)));
  return *password;
}

}  // namespace qs
