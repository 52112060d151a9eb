#include "gui/drive.hpp"

#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace qs::test {

bool spin_until(const std::function<bool()>& done, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return done();
}

void spin_for(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  spin_until([&] { return std::chrono::steady_clock::now() >= end; }, 60);
}

std::string run_js(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string text;
  };
  // The callback may come after the wait gave up: it owns a share of what it writes into.
  auto out = std::make_shared<Out>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer data) {
        std::unique_ptr<std::shared_ptr<Out>> held(static_cast<std::shared_ptr<Out>*>(data));
        Out& out = **held;
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &err);
        if (v) {
          char* s = jsc_value_to_string(v);
          out.text = s;
          g_free(s);
          g_object_unref(v);
        } else {
          out.text = std::string("(error) ") + (err ? err->message : "");
          if (err) g_error_free(err);
        }
        out.done = true;
      },
      new std::shared_ptr<Out>(out));
  // A page that goes away under a call may never answer it: a hang guard, long enough for a busy
  // machine, turns that into a failure that says so.
  bool gave_up = false;
  guint guard = g_timeout_add_seconds(
      120,
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up);
  while (!out->done && !gave_up) g_main_context_iteration(nullptr, TRUE);
  if (!gave_up) g_source_remove(guard);
  return out->done ? out->text : "(no answer)";
}

void press_key(GtkWidget* window, guint keyval, GdkModifierType state) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  GdkDisplay* display = gdk_window_get_display(gdk);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* e = gdk_event_new(type);
    e->key.window = GDK_WINDOW(g_object_ref(gdk));
    e->key.time = GDK_CURRENT_TIME;
    e->key.state = state;
    e->key.keyval = keyval;
    e->key.hardware_keycode = n > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    e->key.group = n > 0 ? static_cast<guint8>(keys[0].group) : 0;
    gdk_event_set_device(e, keyboard);
    gtk_main_do_event(e);
    gdk_event_free(e);
  }
  g_free(keys);
}

std::vector<pid_t> descendants_named(const std::string& name) {
  auto parent_of = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return pid_t{0};
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
  };
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string n;
    std::getline(comm, n);
    if (n != name.substr(0, 15)) continue;
    const pid_t pid = std::stoi(id);
    for (pid_t p = parent_of(pid); p > 1; p = parent_of(p)) {
      if (p == ::getpid()) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

}  // namespace qs::test
