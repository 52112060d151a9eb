#include "store/accounts.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/credentials.hpp"
#include "store/db_fixture.hpp"
#include "util/app_error.hpp"

namespace qs {
namespace {

using test::query_int;
using test::query_text;
using test::TestStore;

void insert_account(Db& db, std::int64_t id, const std::string& name) {
  sql_execute(db,
              "INSERT INTO accounts(id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
              "smtp_port, smtp_security) VALUES(?1, ?2, ?3, ?3, 'imap.example.org', 993, 'tls', "
              "'smtp.example.org', 465, 'tls')",
              {id, std::string_view(name), std::string_view(name + "@example.org")});
}

TEST(Accounts, ReadEveryFieldInOrder) {
  TestStore s;
  sql_execute(s.db,
              "INSERT INTO accounts(name, email, display_name, color, auth_type, username, imap_host, imap_port, "
              "imap_security, smtp_host, smtp_port, smtp_security, accept_invalid_certs, archive) VALUES("
              "'Work', 'ann@example.org', 'Ann Example', '#123abc', 'oauth2', 'ann', 'imap.example.org', 993, "
              "'tls', 'localhost', 25, 'none', 1, 1)");
  sql_execute(s.db,
              "INSERT INTO accounts(name, email, username, imap_host, imap_port, imap_security, smtp_host, "
              "smtp_port, smtp_security) VALUES('Home', 'h@example.org', 'h', 'imap.h', 143, 'starttls', 'smtp.h', "
              "65535, 'starttls')");
  const Account work{1,
                     "Work",
                     "ann@example.org",
                     "Ann Example",
                     "#123abc",
                     "oauth2",
                     "ann",
                     "imap.example.org",
                     993,
                     "tls",
                     "localhost",
                     25,
                     "none",
                     true,
                     true};
  const Account home{2,   "Home",     "h@example.org", "",    "#f26a1b",  "password", "h",  "imap.h",
                     143, "starttls", "smtp.h",        65535, "starttls", false,      false};
  EXPECT_EQ(list_accounts(s.db), (std::vector<Account>{work, home}));
  EXPECT_EQ(load_account(s.db, 2), home);

  nlohmann::ordered_json j = work;
  EXPECT_EQ(j.dump(),
            R"({"id":1,"name":"Work","email":"ann@example.org","display_name":"Ann Example","color":"#123abc",)"
            R"("auth_type":"oauth2","username":"ann","imap_host":"imap.example.org","imap_port":993,)"
            R"("imap_security":"tls","smtp_host":"localhost","smtp_port":25,"smtp_security":"none",)"
            R"("accept_invalid_certs":true,"archive":true})");
}

TEST(Accounts, ListedByIdAndMissingIsNothing) {
  TestStore s;
  EXPECT_TRUE(list_accounts(s.db).empty());
  insert_account(s.db, 5, "five");
  insert_account(s.db, 2, "two");
  insert_account(s.db, 9, "nine");
  std::vector<std::int64_t> ids;
  for (const Account& a : list_accounts(s.db)) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 5, 9}));
  sql_execute(s.db, "DELETE FROM accounts WHERE id = 5");
  EXPECT_EQ(load_account(s.db, 5), std::nullopt);
  EXPECT_EQ(load_account(s.db, 9)->name, "nine");
}

// A value the record cannot hold makes the read fail, and with it the whole list.
TEST(Accounts, UnreadableRowsFail) {
  struct Case {
    const char* name;
    const char* change;  // applied to account 2
    const char* error;   // empty: the row still reads
  };
  const Case cases[] = {
      {"port above 65535", "imap_port = 70000", "Integer 70000 out of range at index 8"},
      {"negative port", "smtp_port = -1", "Integer -1 out of range at index 11"},
      {"port as text", "imap_port = 'imap'", "Invalid column type Text at index: 8, name: imap_port"},
      {"port as real", "smtp_port = 587.5", "Invalid column type Real at index: 11, name: smtp_port"},
      {"name as blob", "name = x'00ff'", "Invalid column type Blob at index: 1, name: name"},
      {"boolean as text", "archive = 'yes'", "Invalid column type Text at index: 14, name: archive"},
      {"boolean other than 0 or 1", "accept_invalid_certs = 7", ""},
      {"largest port", "imap_port = 65535", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestStore s;
    insert_account(s.db, 1, "one");
    insert_account(s.db, 2, "two");
    s.db.exec_batch(std::string("UPDATE accounts SET ") + c.change + " WHERE id = 2");
    if (*c.error == '\0') {
      EXPECT_EQ(list_accounts(s.db).size(), 2u);
      continue;
    }
    try {
      list_accounts(s.db);
      ADD_FAILURE() << "listed";
    } catch (const AppError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_THROW(load_account(s.db, 2), AppError);
    EXPECT_NO_THROW(load_account(s.db, 1));
  }
}

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// What the system keyring itself holds for (service, user), read with the stock tool.
std::string secret_tool_lookup(const std::string& service, const std::string& user) {
  std::string cmd = "secret-tool lookup service " + service + " user " + user + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// Runs inside the private keyring of tests/support/with_keyring.sh.
TEST(AccountPasswords, KeptInTheSystemKeyring) {
  ScopedEnv env("QUILLSTORK_DATA_DIR", "");  // set, even empty: the test service
  account_credential(12).write("pa55 wörd");
  EXPECT_EQ(account_password(12), "pa55 wörd");
  EXPECT_EQ(secret_tool_lookup("Quillstork-test", "account-12"), "pa55 wörd");
  EXPECT_EQ(secret_tool_lookup("Quillstork", "account-12"), "");

  account_credential(12).write("replaced");
  EXPECT_EQ(account_password(12), "replaced");
  {
    ScopedEnv unset("QUILLSTORK_DATA_DIR", nullptr);  // the rule is evaluated on every call
    try {
      account_password(12);
      ADD_FAILURE() << "read from the wrong service";
    } catch (const AppError& e) {
      EXPECT_STREQ(e.what(), "no saved password for this account (No matching entry found in secure storage)");
    }
  }
  account_credential(12).remove();
  try {
    account_password(12);
    ADD_FAILURE() << "read a removed password";
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "no saved password for this account (No matching entry found in secure storage)");
  }
  EXPECT_EQ(account_credential(7).user(), "account-7");
}

AccountInput form(std::optional<std::int64_t> id, const std::string& name) {
  AccountInput f;
  f.id = id;
  f.name = name;
  f.email = name + "@example.org";
  f.display_name = "D";
  f.color = "#000000";
  f.username = name;
  f.imap_host = "imap.example.org";
  f.imap_port = 0;
  f.imap_security = "starttls";
  f.smtp_host = "smtp.example.org";
  f.smtp_port = 65535;
  f.smtp_security = "none";
  f.accept_invalid_certs = true;
  f.password = "secret-never-stored";
  return f;
}

TEST(AccountUpsert, InsertThenUpdateKeepsSignInKindAndArchive) {
  TestStore s;
  insert_account(s.db, 4, "old");
  std::optional<std::int64_t> id = upsert_account(s.db, form(std::nullopt, "new"));
  ASSERT_EQ(id, 5);
  std::optional<Account> a = load_account(s.db, 5);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->auth_type, "password");
  EXPECT_FALSE(a->archive);
  EXPECT_EQ(a->imap_port, 0);
  EXPECT_EQ(a->smtp_port, 65535);
  EXPECT_EQ(query_int(s.db, "SELECT accept_invalid_certs FROM accounts WHERE id = 5"), 1);
  EXPECT_EQ(query_int(s.db,
                      "SELECT count(*) FROM accounts WHERE id = 5 AND (name || email || display_name || "
                      "color || username || imap_host || imap_security || smtp_host || smtp_security) "
                      "LIKE '%secret-never-stored%'"),
            0);

  sql_execute(s.db, "UPDATE accounts SET auth_type = 'oauth2', archive = 1, imap_cert_sha256 = 'ab' WHERE id = 5");
  AccountInput changed = form(5, "renamed");
  changed.accept_invalid_certs = false;
  EXPECT_EQ(upsert_account(s.db, changed), 5);
  a = load_account(s.db, 5);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->name, "renamed");
  EXPECT_EQ(a->auth_type, "oauth2");
  EXPECT_TRUE(a->archive);
  EXPECT_FALSE(a->accept_invalid_certs);
  EXPECT_EQ(a->imap_cert_sha256, "ab");  // pins are set apart from the form
}

TEST(AccountUpsert, UpdateOfAMissingIdChangesNothing) {
  TestStore s;
  insert_account(s.db, 1, "one");
  std::string before = query_text(s.db, "SELECT group_concat(name || email, ';') FROM accounts");
  EXPECT_EQ(upsert_account(s.db, form(9, "nine")), std::nullopt);
  EXPECT_EQ(query_text(s.db, "SELECT group_concat(name || email, ';') FROM accounts"), before);
}

TEST(AccountUpsert, IdsOfDeletedAccountsAreNotHandedOutAgain) {
  TestStore s;
  std::optional<std::int64_t> first = upsert_account(s.db, form(std::nullopt, "a"));
  ASSERT_TRUE(first);
  delete_account_row(s.db, *first);
  EXPECT_EQ(upsert_account(s.db, form(std::nullopt, "b")), *first + 1);
}

TEST(AccountUpsert, CertificatePinsAreReadButNeverWritten) {
  TestStore s;
  std::int64_t id = *upsert_account(s.db, form(std::nullopt, "a"));
  set_certificate_pins(s.db, id, "11aa", "22bb");
  Account a = *load_account(s.db, id);
  EXPECT_EQ(a.imap_cert_sha256, "11aa");
  EXPECT_EQ(a.smtp_cert_sha256, "22bb");
  nlohmann::ordered_json j = a;
  EXPECT_EQ(j.size(), 15u);
  EXPECT_EQ(j.dump().find("11aa"), std::string::npos);
}

}  // namespace
}  // namespace qs
