// The program's own windows on a private display: the start routine on a fresh data directory
// builds the main window with the shipped page over the real core, and Ctrl+N there opens a compose
// window over it whose keys, typed while its page still loads, land in To once the composer is ready.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "commands/dispatcher.hpp"
#include "gtk/gtk_shell.hpp"
#include "gui/drive.hpp"
#include "shell/instance.hpp"
#include "shell/invoke_key.hpp"
#include "shell/start.hpp"
#include "support/temp_dir.hpp"

namespace qs {
namespace {

using test::press_key;
using test::spin_until;

std::string newest_compose(const GtkShell& shell) {
  std::string found;
  for (const auto& label : shell.window_labels())
    if (label.rfind("compose-", 0) == 0) found = label;
  return found;
}

GdkRectangle frame_of(GtkShell& shell, const std::string& label) {
  GdkRectangle r{};
  GdkWindow* gdk = gtk_widget_get_window(shell.native_window(label));
  if (gdk) gdk_window_get_frame_extents(gdk, &r);
  return r;
}

bool lies_over(const GdkRectangle& inner, const GdkRectangle& outer) {
  return inner.width > 0 && inner.x >= outer.x && inner.y >= outer.y &&
         inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;
}

TEST(ComposeWindow, KeysTypedWhileItLoadsLandInToAndItOpensOverTheMainWindow) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  test::TempDir data;
  ::setenv("QUILLSTORK_DATA_DIR", data.path().c_str(), 1);
  GtkShell shell(make_invoke_key(), invoke_handler);
  auto instance = setup_app(shell);
  ASSERT_TRUE(instance);
  WebKitWebView* main_view = shell.web_view("main");
  ASSERT_NE(main_view, nullptr);
  ASSERT_TRUE(spin_until(
      [&] { return test::run_js(main_view, "return !!document.querySelector('.compose-btn');") == "true"; }, 120))
      << "the main window's page did not show";

  GtkWidget* main_window = shell.native_window("main");
  press_key(main_window, GDK_KEY_n, GDK_CONTROL_MASK);
  std::string label;
  ASSERT_TRUE(spin_until([&] { return !(label = newest_compose(shell)).empty(); }, 60)) << "no compose window";
  // One key reaches the main window before the compose window has the focus, one the compose window
  // itself; both wait for the composer.
  ASSERT_TRUE(shell.holds_keys(label)) << "the composer was ready before any key came";
  press_key(main_window, GDK_KEY_a);
  press_key(shell.native_window(label), GDK_KEY_b);
  ASSERT_TRUE(spin_until([&] { return !shell.holds_keys(label); }, 60)) << "the composer never took the keys";
  WebKitWebView* compose_view = shell.web_view(label);
  const std::string to_field =
      "const f = document.activeElement;"
      "return f && f.closest('.compose-row') && f.closest('.compose-row').textContent.startsWith('To') ?"
      " f.value : '(focus elsewhere: ' + (f ? f.outerHTML.slice(0, 80) : 'none') + ')';";
  EXPECT_TRUE(spin_until([&] { return test::run_js(compose_view, to_field) == "ab"; }, 20))
      << test::run_js(compose_view, to_field);

  // With no window manager GTK places the window itself, possibly in two steps.
  EXPECT_TRUE(spin_until([&] { return lies_over(frame_of(shell, label), frame_of(shell, "main")); }, 20));
  ::unsetenv("QUILLSTORK_DATA_DIR");
}

}  // namespace
}  // namespace qs
