// Every sentence of the platform layer's user confirmation. The keyring's own texts live in
// credentials.hpp.
#pragma once

#include <string>
#include <string_view>

namespace qs::platform_texts {

// The user dismissed the dialog. The page never shows it.
inline constexpr std::string_view kCancelled = "cancelled";

// The password typed into the dialog did not sign in: said, so that the user knows to try again.
inline constexpr std::string_view kWrongPassword = "That is not your account password.";

// The password dialog could not be shown, or the system's password check could not be started.
inline std::string cannot_ask_password(std::string_view error) {
  return "The system could not ask for your password (error " + std::string(error) + ")";
}

// The dialog's caption and the line that names whose password is asked for.
inline constexpr std::string_view kDialogTitle = "Quillstork";
inline std::string password_for(std::string_view user) { return "Password for " + std::string(user) + ":"; }

}  // namespace qs::platform_texts
