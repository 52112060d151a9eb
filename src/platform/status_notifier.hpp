// A tray icon as a freedesktop StatusNotifierItem over the session bus, with its menu as a
// com.canonical.dbusmenu, in GDBus (no GTK): the icon's pixels, title and tooltip, a left click
// (Activate) and the menu's items. It registers with the tray host (org.kde.StatusNotifierWatcher)
// whenever one is on the bus, also one that starts later.
// Threads: the notifier runs its own thread and main context ("qs-tray") for the bus; the
// callbacks run there and must only hand work on. start, set_icon and set_tooltip: any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/rgba_image.hpp"

namespace qs {

struct StatusNotifierSpec {
  std::string id = "quillstork";
  std::string title;
  RgbaImage icon;
  std::string tooltip;
  std::vector<std::pair<std::string, std::string>> menu;  // (id, text), in order
  std::function<void()> on_activate;                      // the icon was clicked
  std::function<void(const std::string& id)> on_menu;     // a menu item was chosen
  // A tray host came (true) or went (false); false first when there is none at start (or no bus).
  std::function<void(bool present)> on_host;
};

class StatusNotifier {
 public:
  // Connects to the session bus and exports the item. Without a session bus, calls on_host(false)
  // and answers an item that shows nothing. Never throws.
  static std::unique_ptr<StatusNotifier> start(StatusNotifierSpec spec);
  virtual ~StatusNotifier() = default;

  virtual void set_icon(const RgbaImage& icon) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
  // The item's bus name, empty without a bus (tests find the item by it).
  virtual std::string bus_name() const = 0;
};

}  // namespace qs
