// The password dialog of the user confirmation on GTK: a small modal dialog over the calling window
// with the message, whose password it asks for, a hidden entry, and Cancel and OK. The typed text
// goes straight into a SecretText and the entry is emptied (GTK wipes its buffer).
// ask_password is called from a worker thread; the dialog itself lives on the GTK thread.
#pragma once

#include <functional>
#include <string>

#include "platform/user_confirm.hpp"
#include "shell/shell.hpp"

typedef struct _GtkWindow GtkWindow;

namespace qs {

class GtkPasswordPrompt final : public PasswordPrompt {
 public:
  // `window_of` gives the GTK window of a label, or nullptr when there is none; it is called on
  // the GTK thread. `shell` outlives the prompt.
  GtkPasswordPrompt(Shell& shell, std::function<GtkWindow*(const std::string& label)> window_of);

  std::optional<SecretText> ask_password(const std::string& owner_label, const std::string& message,
                                         const std::string& user_name) override;

 private:
  Shell& shell_;
  std::function<GtkWindow*(const std::string&)> window_of_;
};

}  // namespace qs
