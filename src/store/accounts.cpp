#include "store/accounts.hpp"

#include "platform/credentials.hpp"
#include "store/column_read.hpp"
#include "store/store_key.hpp"
#include "store/texts.hpp"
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
  a.imap_cert_sha256 = read_text_column(st, 15);
  a.smtp_cert_sha256 = read_text_column(st, 16);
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

std::optional<std::int64_t> upsert_account(Db& db, const AccountInput& in) {
  if (in.id) {
    Stmt st = db.prepare(
        "UPDATE accounts SET name=?1, email=?2, display_name=?3, color=?4, username=?5, imap_host=?6, imap_port=?7,\n"
        "             imap_security=?8, smtp_host=?9, smtp_port=?10, smtp_security=?11, accept_invalid_certs=?12 "
        "WHERE id=?13");
    st.bind(1, in.name).bind(2, in.email).bind(3, in.display_name).bind(4, in.color).bind(5, in.username);
    st.bind(6, in.imap_host).bind(7, std::int64_t{in.imap_port}).bind(8, in.imap_security).bind(9, in.smtp_host);
    st.bind(10, std::int64_t{in.smtp_port}).bind(11, in.smtp_security).bind(12, in.accept_invalid_certs);
    st.bind(13, *in.id);
    st.step();
    // An id that names no account must not go on to get a password and a worker.
    if (db.changes() != 1) return std::nullopt;
    return *in.id;
  }
  Stmt st = db.prepare(
      "INSERT INTO accounts(name, email, display_name, color, auth_type, username, imap_host, imap_port,\n"
      "             imap_security, smtp_host, smtp_port, smtp_security, accept_invalid_certs)\n"
      "             VALUES(?1, ?2, ?3, ?4, 'password', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)");
  st.bind(1, in.name).bind(2, in.email).bind(3, in.display_name).bind(4, in.color).bind(5, in.username);
  st.bind(6, in.imap_host).bind(7, std::int64_t{in.imap_port}).bind(8, in.imap_security).bind(9, in.smtp_host);
  st.bind(10, std::int64_t{in.smtp_port}).bind(11, in.smtp_security).bind(12, in.accept_invalid_certs);
  st.step();
  return db.last_insert_rowid();
}

void set_certificate_pins(Db& db, std::int64_t id, const std::string& imap_sha256, const std::string& smtp_sha256) {
  Stmt st = db.prepare("UPDATE accounts SET imap_cert_sha256 = ?1, smtp_cert_sha256 = ?2 WHERE id = ?3");
  st.bind(1, imap_sha256).bind(2, smtp_sha256).bind(3, id);
  st.step();
}

std::int64_t count_local_messages(Db& db, std::int64_t id) {
  Stmt st = db.prepare(
      "SELECT count(*) FROM messages m JOIN folders f ON f.id = m.folder_id WHERE f.account_id = ?1 AND f.local = 1");
  st.bind(1, id);
  return st.step() ? st.get_i64(0) : 0;
}

void mark_account_archived(Db& db, std::int64_t id) {
  Stmt st = db.prepare("UPDATE accounts SET archive = 1 WHERE id = ?1");
  st.bind(1, id);
  st.step();
}

void delete_account_row(Db& db, std::int64_t id) {
  Stmt st = db.prepare("DELETE FROM accounts WHERE id = ?1");
  st.bind(1, id);
  st.step();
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
  if (!password) throw no_saved_password_error(CredentialError(std::string(store_texts::kNoMatchingEntry)));
  return *password;
}

}  // namespace qs
