// Confirming the signed-in user through real PAM: a private PAM configuration whose one module runs a
// script that receives the typed password and the user name that PAM checks.
#include "platform/user_confirm.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "platform/confirm_fixture.hpp"
#include "platform/texts.hpp"
#include "util/app_error.hpp"

// libpam loses a small block when pam_start finds no configuration at all; that is its own leak,
// met only by the test that asks for a service nobody configured.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpam.so"; }

namespace qs {
namespace {

using test::PrivatePam;
using test::ScriptedPrompt;
using test::WithoutTestSwitch;

const char* name_of(UserCheck c) {
  switch (c) {
    case UserCheck::Confirmed: return "confirmed";
    case UserCheck::Refused: return "refused";
    case UserCheck::Dismissed: return "dismissed";
  }
  return "?";
}

TEST(UserPassword, OnlyTheRightPasswordOfTheSignedInUserConfirms) {
  PrivatePam pam;
  struct Case {
    const char* typed;
    std::string service;
    UserCheck expected;
  } cases[] = {
      {test::kRightPassword, "quillstork", UserCheck::Confirmed},
      {"wrong horse battery", "quillstork", UserCheck::Refused},
      {"", "quillstork", UserCheck::Refused},
      {test::kRightPassword, "denied", UserCheck::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " / " + c.service);
    EXPECT_STREQ(name_of(check_user_password(SecretText(c.typed), pam.setup(c.service))), name_of(c.expected));
  }
}

TEST(UserPassword, APamThatCannotStartIsAnErrorNotARefusal) {
  PrivatePam pam;  // it has neither the service nor "other"
  try {
    check_user_password(SecretText(test::kRightPassword), pam.setup("no-such-service"));
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("The system could not ask for your password (error ")) << e.what();
  }
}

TEST(UserPassword, TheDialogDecidesWhatReachesPam) {
  WithoutTestSwitch ask;
  PrivatePam pam;
  struct Case {
    const char* name;
    std::optional<std::string> answer;
    UserCheck expected;
  } cases[] = {
      {"right password", test::kRightPassword, UserCheck::Confirmed},
      {"wrong password", "wrong", UserCheck::Refused},
      {"dismissed", std::nullopt, UserCheck::Dismissed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPrompt prompt(c.answer);
    EXPECT_STREQ(name_of(verify_user(&prompt, "main", "Quillstork wants to show your recovery key.", pam.setup())),
                 name_of(c.expected));
    EXPECT_EQ(prompt.asked, 1);
    EXPECT_EQ(prompt.last_owner, "main");
    EXPECT_EQ(prompt.last_message, "Quillstork wants to show your recovery key.");
    EXPECT_EQ(prompt.last_user, current_user_name().value());
  }
}

TEST(UserPassword, WithoutADialogTheConfirmationCannotAsk) {
  WithoutTestSwitch ask;
  try {
    verify_user(nullptr, "main", "message");
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.what()), platform_texts::cannot_ask_password("no password dialog"));
  }
}

TEST(UserPassword, TheTestSwitchConfirmsWithoutAsking) {
  for (const char* value : {"", "/tmp/some data dir"}) {
    SCOPED_TRACE(value);
    WithoutTestSwitch outer;
    ::setenv("QUILLSTORK_DATA_DIR", value, 1);
    ScriptedPrompt prompt(std::nullopt);
    EXPECT_EQ(verify_user(&prompt, "main", "message"), UserCheck::Confirmed);
    EXPECT_EQ(prompt.asked, 0);
    ::unsetenv("QUILLSTORK_DATA_DIR");
  }
}

}  // namespace
}  // namespace qs
