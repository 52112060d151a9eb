// A tray host of the test's own on the session bus: it owns org.kde.StatusNotifierWatcher, takes
// item registrations as a desktop panel would, and reads and drives an item (its properties, a
// click, its menu) through the same D-Bus calls a panel makes.
// Its bus work runs on a thread of its own; every method may be called from any thread.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "util/rgba_image.hpp"

namespace qs::test {

class TrayHost {
 public:
  TrayHost();  // returns once the watcher name is owned
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // The service name of the next item that registered (in order), within `timeout`.
  std::optional<std::string> wait_item(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Properties of the item: the icon (IconPixmap, as RGBA), the tooltip's title text, and any
  // other property as a GVariant (caller unrefs); nullptr when the call fails.
  RgbaImage icon(const std::string& item);
  std::string tooltip(const std::string& item);
  GVariant* property(const std::string& item, const char* path, const char* interface, const char* name);
  // A method call on the item; the reply (caller unrefs), or nullptr when it failed.
  GVariant* call(const std::string& item, const char* path, const char* interface, const char* method,
                 GVariant* params);
  // The labels of the item's menu, from its dbusmenu layout, in order.
  std::vector<std::string> menu_labels(const std::string& item);
  // The panel's left click and its click on the menu item at `position` (1 = first).
  void click(const std::string& item);
  void choose_menu_item(const std::string& item, int position);

 private:
  void run();
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0, owner_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool owned_ = false;
  std::vector<std::string> items_;
  std::size_t taken_ = 0;
};

}  // namespace qs::test
