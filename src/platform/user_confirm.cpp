#include "platform/user_confirm.hpp"

#include <openssl/crypto.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/data_dir.hpp"
#include "platform/texts.hpp"
#include "util/app_error.hpp"

namespace qs {

namespace {

std::mutex prompt_mutex;
std::shared_ptr<PasswordPrompt> prompt_installed;

// Frees PAM replies, wiping the password copies first.
void drop_replies(pam_response* replies, int n) {
  if (!replies) return;
  for (int i = 0; i < n; ++i) {
    if (replies[i].resp) {
      OPENSSL_cleanse(replies[i].resp, std::strlen(replies[i].resp));
      std::free(replies[i].resp);
    }
  }
  std::free(replies);
}

// Answers every hidden prompt with the typed password; a visible prompt (a module asking for a
// user name or a one-time code) cannot be answered, so the check fails rather than guess.
int converse(int n, const pam_message** msgs, pam_response** out, void* data) {
  if (n <= 0 || n > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const SecretText& password = *static_cast<const SecretText*>(data);
  auto* replies = static_cast<pam_response*>(std::calloc(static_cast<size_t>(n), sizeof(pam_response)));
  if (!replies) return PAM_BUF_ERR;
  for (int i = 0; i < n; ++i) {
    switch (msgs[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        replies[i].resp = strdup(password.c_str());
        if (!replies[i].resp) {
          drop_replies(replies, n);
          return PAM_BUF_ERR;
        }
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO: break;
      default: drop_replies(replies, n); return PAM_CONV_ERR;
    }
  }
  *out = replies;
  return PAM_SUCCESS;
}

// Ends the PAM transaction however the check ends.
struct PamHandle {
  pam_handle_t* handle = nullptr;
  int last = PAM_SUCCESS;
  ~PamHandle() {
    if (handle) pam_end(handle, last);
  }
};

std::string signed_in_user() {
  std::optional<std::string> user = current_user_name();
  if (!user)
    throw AppError(platform_texts::cannot_ask_password("no user name for user id " + std::to_string(::getuid())));
  return *user;
}

}  // namespace

SecretText::SecretText(std::string_view text) : data_(new char[text.size() + 1]), size_(text.size()) {
  std::memcpy(data_.get(), text.data(), text.size());
  data_[text.size()] = '\0';
}

SecretText::SecretText(SecretText&& o) noexcept : data_(std::move(o.data_)), size_(o.size_) { o.size_ = 0; }

SecretText& SecretText::operator=(SecretText&& o) noexcept {
  if (this != &o) {
    wipe();
    data_ = std::move(o.data_);
    size_ = o.size_;
    o.size_ = 0;
  }
  return *this;
}

SecretText::~SecretText() { wipe(); }

void SecretText::wipe() {
  if (data_) OPENSSL_cleanse(data_.get(), size_ + 1);
  data_.reset();
  size_ = 0;
}

std::optional<std::string> current_user_name() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == ERANGE) buf.resize(buf.size() * 2);
  if (!found || !found->pw_name || !*found->pw_name) return std::nullopt;
  return std::string(found->pw_name);
}

UserCheck check_user_password(const SecretText& password, const PamSetup& setup) {
  const std::string user = signed_in_user();
  const pam_conv conv{converse, const_cast<SecretText*>(&password)};
  PamHandle pam;
  int rc = setup.config_dir
               ? pam_start_confdir(setup.service.c_str(), user.c_str(), &conv, setup.config_dir->c_str(), &pam.handle)
               : pam_start(setup.service.c_str(), user.c_str(), &conv, &pam.handle);
  if (rc != PAM_SUCCESS) {
    std::string why = pam.handle ? pam_strerror(pam.handle, rc) : std::to_string(rc);
    pam.last = rc;
    throw AppError(platform_texts::cannot_ask_password(why));
  }
  pam.last = pam_authenticate(pam.handle, PAM_SILENT);
  if (pam.last != PAM_SUCCESS) return UserCheck::Refused;

  // A module may rename the user; only the user of getuid() confirms.
  const void* item = nullptr;
  if (pam_get_item(pam.handle, PAM_USER, &item) != PAM_SUCCESS || !item ||
      std::strcmp(static_cast<const char*>(item), user.c_str()) != 0) {
    return UserCheck::Refused;
  }
  return UserCheck::Confirmed;
}

UserCheck verify_user(PasswordPrompt* prompt, const std::string& owner_label, const std::string& message,
                      const PamSetup& setup) {
  if (data_dir_from_environment()) return UserCheck::Confirmed;
  if (!prompt) throw AppError(platform_texts::cannot_ask_password("no password dialog"));
  std::optional<SecretText> typed = prompt->ask_password(owner_label, message, signed_in_user());
  if (!typed) return UserCheck::Dismissed;
  return check_user_password(*typed, setup);
}

void install_password_prompt(std::shared_ptr<PasswordPrompt> prompt) {
  std::lock_guard lock(prompt_mutex);
  prompt_installed = std::move(prompt);
}

std::shared_ptr<PasswordPrompt> installed_password_prompt() {
  std::lock_guard lock(prompt_mutex);
  return prompt_installed;
}

}  // namespace qs
