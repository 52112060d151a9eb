// The program's own windows on a private display: the start routine on a fresh data directory
// builds the main window with the shipped page over the real core, and Ctrl+N there opens a compose
// window over it whose keys, typed from Ctrl+N on while the window is built and its page loads, land
// in To once the composer is ready. A Ctrl+N the page passes on gives the keys back in order.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <memory>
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

// The program as started on a fresh data directory, its main window's page shown.
class ComposeWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    ::setenv("QUILLSTORK_DATA_DIR", data_.path().c_str(), 1);
    shell_ = std::make_unique<GtkShell>(make_invoke_key(), invoke_handler);
    // A loaded machine may take longer than the program's limits to open a compose window and make
    // it ready.
    shell_->set_key_hold_limit_for_tests(600);
    instance_ = setup_app(*shell_);
    ASSERT_TRUE(instance_);
    ASSERT_TRUE(spin_until([&] { return (main_view_ = shell_->web_view("main")) != nullptr; }));
    ASSERT_TRUE(spin_until(
        [&] { return test::run_js(main_view_, "return !!document.querySelector('.compose-btn');") == "true"; }, 120))
        << "the main window's page did not show";
    main_window_ = shell_->native_window("main");
  }
  void TearDown() override { ::unsetenv("QUILLSTORK_DATA_DIR"); }

  test::TempDir data_;
  std::unique_ptr<GtkShell> shell_;
  std::unique_ptr<InstanceGuard> instance_;
  WebKitWebView* main_view_ = nullptr;
  GtkWidget* main_window_ = nullptr;
};

TEST_F(ComposeWindow, KeysTypedFromCtrlNOnLandInToAndItOpensOverTheMainWindow) {
  GtkShell& shell = *shell_;
  press_key(main_window_, GDK_KEY_n, GDK_CONTROL_MASK);
  // Before the page has even seen Ctrl+N, so before any compose window exists.
  ASSERT_TRUE(newest_compose(shell).empty());
  press_key(main_window_, GDK_KEY_a);
  EXPECT_TRUE(shell.holds_keys("main"));
  std::string label;
  ASSERT_TRUE(spin_until([&] { return !(label = newest_compose(shell)).empty(); }, 60)) << "no compose window";
  EXPECT_FALSE(shell.holds_keys("main")) << "the compose window did not take the main window's keys";
  // One key reaches the main window before the compose window has the focus, one the compose window
  // itself; all wait for the composer.
  ASSERT_TRUE(shell.holds_keys(label)) << "the composer was ready before any key came";
  press_key(main_window_, GDK_KEY_b);
  press_key(shell.native_window(label), GDK_KEY_c);
  ASSERT_TRUE(spin_until([&] { return !shell.holds_keys(label); }, 60)) << "the composer never took the keys";
  WebKitWebView* compose_view = shell.web_view(label);
  const std::string to_field =
      "const f = document.activeElement;"
      "return f && f.closest('.compose-row') && f.closest('.compose-row').textContent.startsWith('To') ?"
      " f.value : '(focus elsewhere: ' + (f ? f.outerHTML.slice(0, 80) : 'none') + ')';";
  EXPECT_TRUE(spin_until([&] { return test::run_js(compose_view, to_field) == "abc"; }, 20))
      << test::run_js(compose_view, to_field);

  // With no window manager GTK places the window itself, possibly in two steps.
  EXPECT_TRUE(spin_until([&] { return lies_over(frame_of(shell, label), frame_of(shell, "main")); }, 20));

  // It shares the main window's web process, and outlives that window.
  shell.window_op("main", WindowOp::Destroy);
  test::spin_for(500);
  EXPECT_EQ(test::run_js(compose_view, "return document.activeElement.value;"), "abc");
}

// With a dialog open the page does not open a composer: what was typed after Ctrl+N reaches the
// focused field of the main window, in its order.
TEST_F(ComposeWindow, KeysAfterACtrlNThePagePassesOnGoBackToTheMainWindow) {
  const std::string add = "const b = document.querySelector('.welcome .btn.primary'); if (b) b.click(); return !!b;";
  ASSERT_TRUE(spin_until([&] { return test::run_js(main_view_, add) == "true"; }, 30)) << "no welcome screen";
  const std::string email = "const f = document.querySelector('input[name=email]'); return f ? f.value : '(none)';";
  ASSERT_TRUE(spin_until([&] { return test::run_js(main_view_, email) == ""; }, 30)) << "no account form";
  test::run_js(main_view_, "document.querySelector('input[name=email]').focus();");

  press_key(main_window_, GDK_KEY_n, GDK_CONTROL_MASK);
  press_key(main_window_, GDK_KEY_x);
  press_key(main_window_, GDK_KEY_y);
  EXPECT_TRUE(shell_->holds_keys("main"));
  EXPECT_TRUE(spin_until([&] { return !shell_->holds_keys("main"); }, 30)) << "the keys were never given back";
  EXPECT_TRUE(spin_until([&] { return test::run_js(main_view_, email) == "xy"; }, 20))
      << test::run_js(main_view_, email);
  EXPECT_EQ(newest_compose(*shell_), "");
}

}  // namespace
}  // namespace qs
