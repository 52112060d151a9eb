// Mail accounts as the store keeps them (the `accounts` table) and each account's password entry
// in the system keyring. The queries run on the caller's connection and take no lock of their own
// (the shared connection only under the AppState lock); keyring calls block the calling thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.hpp"

namespace qs {

struct Account {
  std::int64_t id = 0;
  std::string name;
  std::string email;
  std::string display_name;
  std::string color;
  std::string auth_type;
  std::string username;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;  // "tls" or "starttls"
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;  // "tls", "starttls", or "none" for a server on this computer
  bool accept_invalid_certs = false;
  // Deleted with its local mail kept: no server side, no sync worker, only local folders remain.
  bool archive = false;
  // With accept_invalid_certs: the SHA-256 (lower-case hex) of the leaf certificate each server
  // showed when the account was saved, the only certificate accepted later; empty when none.
  // Never part of the account's JSON.
  std::string imap_cert_sha256;
  std::string smtp_cert_sha256;

  bool operator==(const Account&) const = default;
};

// The account form as it is saved: the settings and the password, which never reaches the table.
struct AccountInput {
  std::optional<std::int64_t> id;  // unset: a new account
  std::string name;
  std::string email;
  std::string display_name;
  std::string color;
  std::string username;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  std::string imap_security;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  std::string smtp_security;
  bool accept_invalid_certs = false;
  std::string password;  // empty: keep the stored one

  bool operator==(const AccountInput&) const = default;
};

// The record's fifteen members in field order (no certificate pins, no password).
void to_json(nlohmann::ordered_json& out, const Account& account);

// The columns of an Account, in field order, for queries that read whole accounts.
inline constexpr const char* kAccountColumns =
    "id, name, email, display_name, color, auth_type, username, imap_host, imap_port, imap_security, "
    "smtp_host, smtp_port, smtp_security, accept_invalid_certs, archive, imap_cert_sha256, smtp_cert_sha256";

// Reads the current row (the kAccountColumns, from column 0). A column holding a value of another
// type, or a port outside 0..65535, throws the conversion error.
Account read_account_row(const Stmt& st);

// Every account by id ascending. A row that cannot be read fails the whole list.
std::vector<Account> list_accounts(Db& db);
// The account, or nullopt when no row has that id.
std::optional<Account> load_account(Db& db, std::int64_t id);

// Writes the form's settings: with an id, the twelve settings of that account (never auth_type,
// archive or the pins), answering the id, or nullopt when no row has it; without one, a new row
// with auth_type 'password', answering its id. Runs in whatever transaction the connection is in.
// Throws the database error.
std::optional<std::int64_t> upsert_account(Db& db, const AccountInput& input);

// Replaces both certificate pins of the account (empty texts clear them).
void set_certificate_pins(Db& db, std::int64_t id, const std::string& imap_sha256, const std::string& smtp_sha256);

// How many messages of the account lie in its folders on this computer.
std::int64_t count_local_messages(Db& db, std::int64_t id);
// Marks the account archived: it keeps only its local folders and gets no worker.
void mark_account_archived(Db& db, std::int64_t id);
// Deletes the account's row (its folders, messages and queued changes are the caller's).
void delete_account_row(Db& db, std::int64_t id);

// The keyring entry of an account's mail password: user "account-" + id under the program's
// service name, which is chosen afresh on every call.
class AccountCredential {
 public:
  explicit AccountCredential(std::string user) : user_(std::move(user)) {}
  const std::string& user() const { return user_; }
  // nullopt when no password is saved. Throws CredentialError.
  std::optional<std::string> read() const;
  // Creates or replaces the entry. Throws CredentialError.
  void write(const std::string& password) const;
  // Removes the entry; a missing entry is not an error. Throws CredentialError.
  void remove() const;

 private:
  std::string user_;
};

// Throws "credential store: {}" when the keyring cannot be reached.
AccountCredential account_credential(std::int64_t account_id);
// The saved password; throws "no saved password for this account ({})" when there is none or it
// cannot be read.
std::string account_password(std::int64_t account_id);

}  // namespace qs
