// The GTK shell's tray icon on a private display and session bus, driven by a tray host of the
// test's own as a desktop panel would: the icon and menu it shows, a click that brings the main
// window back, the new-mail look, and "Quit Quillstork" ending the loop with exit code 0.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include "shell/gtk/gtk_shell.hpp"
#include "shell/texts.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"
#include "support/tray_host.hpp"

namespace qs {
namespace {

bool spin_until(const std::function<bool()>& done, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return done();
}

TEST(GtkTray, APanelShowsTheIconAndItsClicksReachTheWindows) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  test::TrayHost panel;
  GtkShell shell(
      "k3y-0f-7he-8r1dge-00", [](Shell&, CommandCall, Responder respond) { respond(true, "null"); },
      [](std::string_view) -> std::optional<LoadedAsset> {
        return LoadedAsset{"<!doctype html><p>main</p>", "text/html"};
      });
  shell.build_window(main_window_spec());
  shell.build_tray();
  auto item = panel.wait_item();
  ASSERT_TRUE(item);
  const TrayImages* images = tray_icon_images();
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(panel.icon(*item), images->plain);
  EXPECT_EQ(panel.tooltip(*item), shell_texts::kTooltip);
  EXPECT_EQ(panel.menu_labels(*item), (std::vector<std::string>{"Open Quillstork", "Quit Quillstork"}));

  // Hidden, the main window comes back with a click, and again with "Open Quillstork".
  GtkWidget* main = shell.native_window("main");
  for (int menu_item : {0, 1}) {
    gtk_widget_hide(main);
    ASSERT_FALSE(gtk_widget_get_visible(main));
    if (menu_item) {
      panel.choose_menu_item(*item, menu_item);
    } else {
      panel.click(*item);
    }
    EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(main) != 0; })) << menu_item;
  }

  // From another thread, as the emitter calls it.
  std::thread([&] { shell.set_new_mail_indicator(true); }).join();
  EXPECT_TRUE(spin_until([&] { return panel.tooltip(*item) == shell_texts::kTooltipNewMail; }));
  EXPECT_EQ(panel.icon(*item), images->badged);
  shell.set_new_mail_indicator(false);
  EXPECT_TRUE(spin_until([&] { return panel.tooltip(*item) == shell_texts::kTooltip; }));
  EXPECT_EQ(panel.icon(*item), images->plain);

  panel.choose_menu_item(*item, 2);
  spin_until([] { return false; }, 1);
  EXPECT_EQ(shell.run(), 0);  // the loop was asked to end: it does not start again
  EXPECT_TRUE(shell.has_window("main"));
}

}  // namespace
}  // namespace qs
