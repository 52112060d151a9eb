#include "shell/window_events.hpp"

#include <filesystem>

#include "shell/emitter.hpp"

namespace qs {

void handle_window_event(Shell& shell, const WindowEvent& event) {
  if (event.kind == WindowEvent::Kind::FilesDropped) {
    if (event.label.rfind("compose-", 0) != 0) return;
    auto state = shell.app_state();
    if (!state) return;
    auto paths = state->attach_paths.lock();
    for (const auto& p : event.paths) {
      std::error_code ec;
      auto canonical = std::filesystem::canonical(p, ec);
      if (!ec) paths->insert(canonical);
    }
    return;
  }
  if (event.label != "main") return;
  bool back = event.kind == WindowEvent::Kind::Focused ? event.focused : event.width != 0;
  note_main_window_event(shell.is_minimized("main"), back, [&](bool on) { shell.set_new_mail_indicator(on); });
}

}  // namespace qs
