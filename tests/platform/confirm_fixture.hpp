// What the user-confirmation tests share: a private PAM configuration, a scripted password dialog
// and a scope without the test switch (so the confirmation really asks).
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/user_confirm.hpp"
#include "support/temp_dir.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"

namespace qs::test {

namespace fs = std::filesystem;

inline constexpr const char* kRightPassword = "right horse battery";

// A PAM configuration in a temporary folder: service "quillstork" accepts exactly one password for
// exactly the user of getuid(); service "denied" refuses everyone.
class PrivatePam {
 public:
  PrivatePam() {
    const fs::path script = dir_ / "check-password";
    write_file_plain(script,
                     "#!/bin/sh\n"
                     "IFS= read -r -d '' typed 2>/dev/null || IFS= read -r typed\n"
                     "[ \"$PAM_USER\" = \"" +
                         current_user_name().value() +
                         "\" ] || exit 1\n"
                         "[ \"$typed\" = '" +
                         std::string(kRightPassword) +
                         "' ] || exit 1\n"
                         "exit 0\n");
    ::chmod(script.c_str(), 0700);
    write_file_plain(dir_ / "quillstork", "auth required pam_exec.so quiet expose_authtok " + script.string() + "\n");
    write_file_plain(dir_ / "denied", "auth required pam_deny.so\n");
  }
  PamSetup setup(const std::string& service = "quillstork") const { return PamSetup{service, dir_.path()}; }

 private:
  test::TempDir dir_;
};

// The dialog as a test scripts it: answers with a password or dismisses, and records what it showed.
class ScriptedPrompt : public PasswordPrompt {
 public:
  explicit ScriptedPrompt(std::optional<std::string> answer) : answer_(std::move(answer)) {}
  std::optional<SecretText> ask_password(const std::string& owner, const std::string& message,
                                         const std::string& user) override {
    ++asked;
    last_owner = owner;
    last_message = message;
    last_user = user;
    if (!answer_) return std::nullopt;
    return SecretText(*answer_);
  }
  std::atomic<int> asked{0};
  std::string last_owner, last_message, last_user;

 private:
  std::optional<std::string> answer_;
};

// Unsets the test switch for one test, so the confirmation really asks.
class WithoutTestSwitch {
 public:
  WithoutTestSwitch() {
    if (const char* v = ::getenv("QUILLSTORK_DATA_DIR")) saved_ = v;
    ::unsetenv("QUILLSTORK_DATA_DIR");
  }
  ~WithoutTestSwitch() {
    if (saved_) ::setenv("QUILLSTORK_DATA_DIR", saved_->c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

// A dialog that cannot be shown.
class BrokenPrompt : public PasswordPrompt {
 public:
  std::optional<SecretText> ask_password(const std::string&, const std::string&, const std::string&) override {
    throw AppError("The system could not ask for your password (error no display)");
  }
};

}  // namespace qs::test
