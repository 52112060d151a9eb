// The tray icon "main": the program icon with and without the new-mail badge, the menu ("Open
// Quillstork", "Quit Quillstork") and what a click or a menu item does. The desktop side is a
// StatusNotifierItem (platform/status_notifier.hpp); while the session has no tray host for it the
// GTK shell stands in with an icon of the older X tray.
// Thread rules: handle_tray_* and show_main_window on the event-loop thread; TrayIcon's
// set_new_mail_indicator from any thread; the images are stored once, before any reader runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "shell/shell.hpp"
#include "util/rgba_image.hpp"

namespace qs {

class StatusNotifier;

// Draws the envelope badge over the lower-right corner of `image` (nothing on an empty image).
void draw_new_mail_badge(RgbaImage& image);

struct TrayImages {
  RgbaImage plain;
  RgbaImage badged;
};

// The process-wide pair: the first pair stored stays, a later one is dropped (answers false).
bool store_tray_icon_images(TrayImages images);
const TrayImages* tray_icon_images();

// A click on the icon as the tray reports it.
struct TrayIconEvent {
  enum class Button { Left, Right, Middle } button = Button::Left;
  bool released = true;  // false: the press
  bool double_click = false;
};

// Restores, shows and focuses the window "main"; each step's failure is ignored.
void show_main_window(Shell& shell);
// A left click, once released, shows the main window; everything else is ignored.
void handle_tray_icon_event(Shell& shell, const TrayIconEvent& event);
// "open" shows the main window, "quit" ends the program with exit code 0; other ids are ignored.
void handle_tray_menu_event(Shell& shell, std::string_view id);

// The icon on the desktop's tray, its two looks and its handlers, which it posts to the event loop.
class TrayIcon {
 public:
  // Builds the images from the program icon (once per process) and shows the icon when the session
  // has a tray host; without one (or without a session bus) writes one line and returns an icon that
  // shows nothing. `on_host` runs on the event loop each time a tray host comes (true) or goes
  // (false), false first when there is none at start. `shell` outlives the icon.
  explicit TrayIcon(Shell& shell, std::function<void(bool present)> on_host = {});
  ~TrayIcon();
  // Any thread: the badged look and tooltip when `on`, else the plain ones.
  void set_new_mail_indicator(bool on);

 private:
  std::unique_ptr<StatusNotifier> notifier_;
};

}  // namespace qs
