// The application event emitter, the shell's EventSink: the one road by which the sync engine, the
// mail operations, account deletion, import and restore report changes. Every event goes onto the
// remote event bus first, then to every window; a "new-mail" event that arrives while the user is
// away switches on the tray's new-mail indicator. Callable from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "util/event_bus.hpp"
#include "util/event_sink.hpp"

namespace qs {

// What the emitter needs of the desktop shell (the GTK layer or the headless test host).
struct WindowSink {
  // Delivers an event with its payload as JSON text to every window; errors are ignored.
  std::function<void(const std::string& name, const std::string& payload_json)> to_windows;
  // Shows or hides the new-mail badge of the tray icon.
  std::function<void(bool on)> set_new_mail_indicator;
};

// Process-wide: when the user went away (main window minimised), Unix seconds, 0 when present;
// and whether the tray shows the new-mail badge because of it.
extern std::atomic<std::int64_t> away_since;
extern std::atomic<bool> new_mail_indicator_on;

class Emitter : public EventSink {
 public:
  Emitter(WindowSink sink, std::shared_ptr<EventBus> bus) : sink_(std::move(sink)), bus_(std::move(bus)) {}
  void emit(const std::string& name, const nlohmann::json& payload) const override;

 private:
  WindowSink sink_;
  std::shared_ptr<EventBus> bus_;
};

// The away state as the main window's resize and focus events change it (on the shell's thread).
// `minimized`: the shell's answer, nullopt when the query failed. `back`: focus gained, or a
// resize to a width other than 0. Switches the badge off through `set_indicator` when needed.
void note_main_window_event(std::optional<bool> minimized, bool back, const std::function<void(bool)>& set_indicator);

}  // namespace qs
