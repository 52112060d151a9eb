// The program's entry: builds the GTK/WebKit shell with a fresh invoke key and runs its event loop
// on the main thread until the last window closes or the program is asked to quit.
#include <gtk/gtk.h>

#include <cstdio>
#include <exception>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/invoke_key.hpp"

int main(int argc, char** argv) {
  try {
    if (!gtk_init_check(&argc, &argv)) {
      std::fprintf(stderr, "error while running Quillstork: cannot open the display\n");
      return 101;
    }
    qs::GtkShell shell(qs::make_invoke_key(), [](qs::Shell&, qs::CommandCall call, qs::Responder respond) {
      respond(false, nlohmann::json("Command " + call.name + " not found").dump());
    });
    shell.build_window(qs::WindowSpec{"main", "index.html", "Quillstork", 1340, 880, std::pair{920, 560}, true,
                                      true, false, std::nullopt});
    return shell.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Quillstork: %s\n", e.what());
    return 101;
  }
}
