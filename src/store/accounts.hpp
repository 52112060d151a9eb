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

  bool operator==(const Account&) const = default;
};

// The record's members in field order.
void to_json(nlohmann::ordered_json& out, const Account& account);

// The columns of an Account, in field order, for queries that read whole accounts.
inline constexpr const char* kAccountColumns =
    "id, name, email, display_name, color, auth_type, username, imap_host, imap_port, imap_security, "
    "smtp_host, smtp_port, smtp_security, accept_invalid_certs, archive";

// Reads the current row (the kAccountColumns, from column 0). A column holding a value of another
// type, or a port outside 0..65535, throws the conversion error.
Account read_account_row(const Stmt& st);

// Every account by id ascending. A row that cannot be read fails the whole list.
std::vector<Account> list_accounts(Db& db);
// The account, or nullopt when no row has that id.
std::optional<Account> load_account(Db& db, std::int64_t id);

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
