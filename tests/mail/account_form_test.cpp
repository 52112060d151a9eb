// The account form's cleaning and checks: every sentence, in the order the checks run, and the
// server-name rule.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mail/account_form.hpp"
#include "mail/texts.hpp"
#include "util/app_error.hpp"

namespace qs {
namespace {

AccountInput good_form() {
  AccountInput f;
  f.name = "Work";
  f.email = "ann@example.org";
  f.display_name = "Ann";
  f.color = "#f26a1B";
  f.username = "ann";
  f.imap_host = "imap.example.org";
  f.imap_port = 993;
  f.imap_security = "tls";
  f.smtp_host = "smtp.example.org";
  f.smtp_port = 587;
  f.smtp_security = "starttls";
  f.password = "pw";
  return f;
}

// The sentence of the first failing check, or "" when the form passes.
std::string check(const AccountInput& f) {
  try {
    check_account_form(clean_account_form(f));
  } catch (const AppError& e) {
    return e.what();
  }
  return "";
}

TEST(AccountForm, EachCheckAndItsSentence) {
  using namespace mail_texts;
  struct Case {
    const char* name;
    std::function<void(AccountInput&)> change;
    std::string_view sentence;  // "" passes
  } cases[] = {
      {"good form", [](AccountInput&) {}, ""},
      {"email without @", [](AccountInput& f) { f.email = "ann.example.org"; }, kEnterValidEmail},
      {"email without @ fails before a bad server name",
       [](AccountInput& f) {
         f.email = "ann";
         f.imap_host = "bad host";
       },
       kEnterValidEmail},
      {"bracketed IPv6 and a name with a colon",
       [](AccountInput& f) {
         f.imap_host = "[::1]";
         f.smtp_host = "mail:25";
       },
       ""},
      {"space inside the IMAP name", [](AccountInput& f) { f.imap_host = "imap example.org"; }, kServerNames},
      {"underscore in the SMTP name", [](AccountInput& f) { f.smtp_host = "smtp_1.example.org"; }, kServerNames},
      {"non-ASCII letter", [](AccountInput& f) { f.imap_host = "imäp.example.org"; }, kServerNames},
      {"empty name", [](AccountInput& f) { f.smtp_host = "  "; }, kServerNames},
      {"254-byte name", [](AccountInput& f) { f.imap_host = std::string(254, 'a'); }, kServerNames},
      {"253-byte name", [](AccountInput& f) { f.imap_host = std::string(253, 'a'); }, ""},
      {"spaces around the names are trimmed", [](AccountInput& f) { f.imap_host = " imap.example.org\t"; }, ""},
      {"IMAP port 0", [](AccountInput& f) { f.imap_port = 0; }, kEnterPorts},
      {"SMTP port 0", [](AccountInput& f) { f.smtp_port = 0; }, kEnterPorts},
      {"incoming starttls", [](AccountInput& f) { f.imap_security = "starttls"; }, ""},
      {"incoming in capitals", [](AccountInput& f) { f.imap_security = "TLS"; }, kIncomingSecurity},
      {"incoming none", [](AccountInput& f) { f.imap_security = "none"; }, kIncomingSecurity},
      {"outgoing tls", [](AccountInput& f) { f.smtp_security = "tls"; }, ""},
      {"outgoing in capitals", [](AccountInput& f) { f.smtp_security = "STARTTLS"; }, kOutgoingSecurity},
      {"outgoing none to another computer", [](AccountInput& f) { f.smtp_security = "none"; }, kOutgoingSecurity},
      {"outgoing none to this computer",
       [](AccountInput& f) {
         f.smtp_security = "none";
         f.smtp_host = "127.0.0.1";
       },
       ""},
      {"outgoing none to localhost",
       [](AccountInput& f) {
         f.smtp_security = "none";
         f.smtp_host = "localhost";
       },
       ""},
      {"colour of three digits", [](AccountInput& f) { f.color = "#abc"; }, kPickColour},
      {"colour without #", [](AccountInput& f) { f.color = "f26a1bb"; }, kPickColour},
      {"colour with a trailing space", [](AccountInput& f) { f.color = "#f26a1b "; }, kPickColour},
      {"colour with a non-hex digit", [](AccountInput& f) { f.color = "#f26a1g"; }, kPickColour},
      {"display name of 320 bytes", [](AccountInput& f) { f.display_name = std::string(320, 'x'); }, ""},
      {"display name of 321 bytes", [](AccountInput& f) { f.display_name = std::string(321, 'x'); }, kNoLineBreaks},
      {"display name with a tab", [](AccountInput& f) { f.display_name = "Ann\tB"; }, kNoLineBreaks},
      {"name with a line feed", [](AccountInput& f) { f.name = "Work\nHome"; }, kNoLineBreaks},
      {"user name with DEL", [](AccountInput& f) { f.username = "ann\x7f"; }, kNoLineBreaks},
      {"display name with U+0085", [](AccountInput& f) { f.display_name = "Ann\xc2\x85"; }, kNoLineBreaks},
      {"display name with U+00A0",
       [](AccountInput& f) {
         f.display_name =
             "Ann\xc2\xa0"
             "B";
       },
       ""},
      {"email with a line feed inside", [](AccountInput& f) { f.email = "ann@exa\nmple.org"; }, kNoLineBreaks},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccountInput f = good_form();
    c.change(f);
    EXPECT_EQ(check(f), c.sentence);
  }
}

TEST(AccountForm, Cleaning) {
  AccountInput f = good_form();
  f.email = "  ann@example.org\n";
  f.name = "   ";
  f.username = "";
  f.display_name = " Ann ";
  f.password = " pw ";
  AccountInput c = clean_account_form(f);
  EXPECT_EQ(c.email, "ann@example.org");
  EXPECT_EQ(c.name, "ann@example.org");
  EXPECT_EQ(c.username, "ann@example.org");
  EXPECT_EQ(c.display_name, " Ann ");
  EXPECT_EQ(c.password, " pw ");

  f.name = "  Work  ";
  f.username = " ann ";
  c = clean_account_form(f);
  EXPECT_EQ(c.name, "  Work  ");
  EXPECT_EQ(c.username, " ann ");
}

TEST(AccountForm, TestAccountFromTheForm) {
  AccountInput f = clean_account_form(good_form());
  f.accept_invalid_certs = true;
  Account a = test_account(f);
  EXPECT_EQ(a.id, 0);
  EXPECT_EQ(a.auth_type, "password");
  EXPECT_FALSE(a.archive);
  EXPECT_TRUE(a.accept_invalid_certs);
  EXPECT_EQ(a.imap_host, "imap.example.org");
  EXPECT_EQ(a.smtp_port, 587);
  f.id = 9;
  EXPECT_EQ(test_account(f).id, 9);
}

}  // namespace
}  // namespace qs
