// Confirming that the person at the computer is the signed-in user, before a recovery key that the
// user marked as saved is shown or replaced: a password dialog (behind PasswordPrompt, which the
// GTK shell implements and tests script) and PAM's pam_authenticate for the user of getuid(), never
// for a typed user name. Nothing is kept between two checks.
// Thread rules: verify_user and check_user_password block (dialog, PAM's own delays), so they run on
// a thread of their own or of the blocking pool, never on the event-loop thread or a runtime worker.
// Two checks may run at once; they share nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

// A typed password: one heap buffer, wiped when the value goes; moves hand the buffer over.
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  SecretText(SecretText&& o) noexcept;
  SecretText& operator=(SecretText&& o) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText();

  const char* c_str() const { return data_ ? data_.get() : ""; }
  std::size_t size() const { return size_; }

 private:
  void wipe();
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

class PasswordPrompt {
 public:
  virtual ~PasswordPrompt() = default;
  // Shows the password dialog over the window `owner_label` (without an owner when that window is
  // gone) with `message`, asking for the password of `user_name`, and blocks until the user answers.
  // nullopt when the user dismissed it. Throws AppError (platform_texts::cannot_ask_password) when
  // the dialog cannot be shown. REQUIRES: not called on the event-loop thread.
  virtual std::optional<SecretText> ask_password(const std::string& owner_label, const std::string& message,
                                                 const std::string& user_name) = 0;
};

// Dismissed: the user closed the dialog; Refused: the password did not sign in (or PAM refused).
enum class UserCheck { Confirmed, Refused, Dismissed };

// Which PAM configuration checks the password. The program uses the service "quillstork" from the
// system's configuration (without a file of its own, PAM's "other" applies); tests point
// `config_dir` at a private configuration.
struct PamSetup {
  std::string service = "quillstork";
  std::optional<std::filesystem::path> config_dir;
};

// The login name of getuid() from the password database; nullopt when there is none.
std::optional<std::string> current_user_name();

// pam_authenticate for the user of getuid() with `password` answering the password prompts. A wrong
// password, any module's refusal, or a stack that changed the user gives refused. Throws AppError
// (platform_texts::cannot_ask_password) when the user has no name or PAM cannot be started.
UserCheck check_user_password(const SecretText& password, const PamSetup& setup = {});

// The whole confirmation: confirmed at once under the test switch (QUILLSTORK_DATA_DIR); otherwise
// the dialog (dismissed gives dismissed) and then the password check. Without a dialog (`prompt`
// null: no desktop shell installed one) it throws the cannot-ask sentence.
UserCheck verify_user(PasswordPrompt* prompt, const std::string& owner_label, const std::string& message,
                      const PamSetup& setup = {});

// The dialog the program uses, installed once by the GTK shell at start; nullptr until then.
// Any thread.
void install_password_prompt(std::shared_ptr<PasswordPrompt> prompt);
std::shared_ptr<PasswordPrompt> installed_password_prompt();

}  // namespace qs
