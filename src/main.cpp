// The program's entry: builds the GTK/WebKit shell with a fresh invoke key and the command
// dispatcher as its command handler, runs the setup hook (unlock window, in-place encryption or the
// start routine) and then the event loop on the main thread until the last window closes or the
// program is asked to quit.
#include <gtk/gtk.h>
#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "commands/dispatcher.hpp"
#include "gtk/file_dialogs.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/password_prompt.hpp"
#include "platform/non_dumpable.hpp"
#include "platform/user_confirm.hpp"
#include "shell/invoke_key.hpp"
#include "shell/start.hpp"
#include "shell/windows.hpp"

int main(int argc, char** argv) {
  // Before any thread or secret: no other process of the user's looks into this one.
  qs::make_non_dumpable();
  // Threads that are never joined (sync workers, the indexer) may still read or write the encrypted
  // store while the program ends: OpenSSL must not free its state under them at exit.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  try {
    // Web inspector for tests only (the variable needs the test switch), and only on loopback.
    if (auto port = qs::webview_debug_port())
      setenv("WEBKIT_INSPECTOR_SERVER", ("127.0.0.1:" + std::to_string(*port)).c_str(), 1);
    if (!gtk_init_check(&argc, &argv)) {
      std::fprintf(stderr, "error while running Quillstork: cannot open the display\n");
      return 101;
    }
    qs::GtkShell shell(qs::make_invoke_key(), qs::invoke_handler);
    qs::install_file_dialogs(std::make_shared<qs::GtkFileDialogs>(shell));
    qs::install_password_prompt(std::make_shared<qs::GtkPasswordPrompt>(shell, [&shell](const std::string& label) {
      GtkWidget* w = shell.native_window(label);
      return w ? GTK_WINDOW(w) : nullptr;
    }));
    // The setup hook runs on the event-loop thread before any window exists; its failure ends
    // the program. Declared after the shell, the instance guard goes first; its lock stays held
    // until the process ends, as workers that are never joined may write to the store until then.
    std::unique_ptr<qs::InstanceGuard> instance;
    try {
      instance = qs::setup_app(shell);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", e.what());
      return 101;
    }
    // Another instance runs on this data directory and has shown its window.
    if (!instance) return 0;
    const int code = shell.run();
    // Sync workers, the indexer and jobs are never joined and report through the shell, so the
    // shell is not destroyed under them: the process ends here with them, as after a kill, which
    // the store is built to survive. The kernel then releases the instance lock.
    instance.reset();  // its show requests post to the shell
    std::fflush(nullptr);
    std::_Exit(code);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Quillstork: %s\n", e.what());
    return 101;
  }
}
