// The GTK shell's tray icon on a private display and session bus, driven by a tray host of the
// test's own as a desktop panel would: the icon and menu it shows, a click that brings the main
// window back, the new-mail look, and "Quit Quillstork" ending the loop with exit code 0; and the
// older X tray icon standing in while there is no panel.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "gtk/gtk_shell.hpp"
#include "gui/drive.hpp"
#include "shell/texts.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"
#include "support/tray_host.hpp"

namespace qs {
namespace {

// The shell with its main window: a plain page, and commands that all answer null.
struct PlainShell {
  GtkShell shell{"k3y-0f-7he-8r1dge-00", [](Shell&, CommandCall, Responder respond) { respond(true, "null"); },
                 [](std::string_view) -> std::optional<LoadedAsset> {
                   return LoadedAsset{"<!doctype html><p>main</p>", "text/html"};
                 }};
  PlainShell() { shell.build_window(main_window_spec()); }
};

using test::spin_until;

TEST(GtkTray, APanelShowsTheIconAndItsClicksReachTheWindows) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  test::TrayHost panel;
  PlainShell setup;
  GtkShell& shell = setup.shell;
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

  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_FALSE(gtk_status_icon_get_visible(shell.tray_stand_in()));  // never two icons
  G_GNUC_END_IGNORE_DEPRECATIONS

  panel.choose_menu_item(*item, 2);
  spin_until([] { return false; }, 1);
  EXPECT_EQ(shell.run(), 0);  // the loop was asked to end: it does not start again
  EXPECT_TRUE(shell.has_window("main"));
}

bool shows(GdkPixbuf* pixbuf, const RgbaImage& image) {
  if (!pixbuf || gdk_pixbuf_get_width(pixbuf) != image.width || gdk_pixbuf_get_height(pixbuf) != image.height ||
      gdk_pixbuf_get_n_channels(pixbuf) != 4)
    return false;
  const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < image.height; ++y) {
    if (!std::equal(pixels + y * stride, pixels + y * stride + image.width * 4,
                    image.pixels.begin() + y * image.width * 4))
      return false;
  }
  return true;
}

std::string tooltip_of(GtkStatusIcon* icon) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gchar* text = gtk_status_icon_get_tooltip_text(icon);
  bool visible = gtk_status_icon_get_visible(icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
  std::string out = text ? text : "";
  g_free(text);
  return visible ? out : "(hidden) " + out;
}

// No panel on the bus: the older X tray icon stands in with the same looks, click and menu, and
// steps aside for a panel that comes later (and back when it goes).
TEST(GtkTray, WithoutAPanelAnXTrayIconStandsInUntilOneComes) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  PlainShell setup;
  GtkShell& shell = setup.shell;
  shell.build_tray();
  GtkStatusIcon* icon = shell.tray_stand_in();
  ASSERT_NE(icon, nullptr);
  const std::string plain(shell_texts::kTooltip), new_mail(shell_texts::kTooltipNewMail);
  ASSERT_TRUE(spin_until([&] { return tooltip_of(icon) == plain; })) << tooltip_of(icon);
  const TrayImages* images = tray_icon_images();
  ASSERT_NE(images, nullptr);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto pixbuf = [&] { return gtk_status_icon_get_pixbuf(icon); };
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_TRUE(shows(pixbuf(), images->plain));

  // Its left click brings the hidden main window back; a right click opens the menu only.
  GtkWidget* main = shell.native_window("main");
  gtk_widget_hide(main);
  g_signal_emit_by_name(icon, "popup-menu", 3u, static_cast<guint>(GDK_CURRENT_TIME));
  GtkWidget* menu = shell.tray_stand_in_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(menu) != 0; }));
  gtk_menu_popdown(GTK_MENU(menu));
  spin_until([] { return false; }, 1);
  EXPECT_FALSE(gtk_widget_get_visible(main));
  g_signal_emit_by_name(icon, "activate");
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(main) != 0; }));

  std::thread([&] { shell.set_new_mail_indicator(true); }).join();
  EXPECT_TRUE(spin_until([&] { return tooltip_of(icon) == new_mail; })) << tooltip_of(icon);
  EXPECT_TRUE(shows(pixbuf(), images->badged));

  // A panel comes: the item registers with it and the stand-in hides; when it goes, it is back.
  {
    test::TrayHost panel;
    ASSERT_TRUE(panel.wait_item());
    EXPECT_TRUE(spin_until([&] { return tooltip_of(icon) == "(hidden) " + new_mail; })) << tooltip_of(icon);
  }
  EXPECT_TRUE(spin_until([&] { return tooltip_of(icon) == new_mail; })) << tooltip_of(icon);
  shell.set_new_mail_indicator(false);
  EXPECT_TRUE(spin_until([&] { return tooltip_of(icon) == plain; })) << tooltip_of(icon);
  EXPECT_TRUE(shows(pixbuf(), images->plain));

  // "Quit Quillstork" from its menu ends the loop with exit code 0.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  std::vector<std::string> labels;
  GtkWidget* quit = nullptr;
  for (GList* i = items; i; i = i->next) {
    labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)));
    if (labels.back() == shell_texts::kQuitText) quit = GTK_WIDGET(i->data);
  }
  g_list_free(items);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open Quillstork", "Quit Quillstork"}));
  ASSERT_NE(quit, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(quit));
  spin_until([] { return false; }, 1);
  EXPECT_EQ(shell.run(), 0);
  EXPECT_TRUE(shell.has_window("main"));
}

}  // namespace
}  // namespace qs
