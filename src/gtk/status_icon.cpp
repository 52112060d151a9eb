#include "gtk/status_icon.hpp"

#include <gtk/gtk.h>

#include <string>

#include "shell/texts.hpp"
#include "shell/tray.hpp"

// GtkStatusIcon is deprecated in GTK 3 but is the only way to the X tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace qs {

namespace {

// Borrows the pixels: the tray images are never freed.
GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  return gdk_pixbuf_new_from_data(image.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                  image.width * 4, nullptr, nullptr);
}

void set_look(GtkStatusIcon* icon, bool new_mail) {
  const TrayImages* images = tray_icon_images();
  if (images && images->plain.width > 0) {
    GdkPixbuf* pixbuf = pixbuf_of(new_mail ? images->badged : images->plain);
    gtk_status_icon_set_from_pixbuf(icon, pixbuf);
    g_object_unref(pixbuf);
  }
  const std::string tooltip(new_mail ? shell_texts::kTooltipNewMail : shell_texts::kTooltip);
  gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
}

struct MenuItem {
  Shell* shell;
  std::string id;
};

void on_activate(GtkStatusIcon*, gpointer shell) {
  handle_tray_icon_event(*static_cast<Shell*>(shell), TrayIconEvent{});
}

// Under the icon when it sits in a tray, else at the pointer; the icon's tooltip stays off while
// the menu is open, so it never covers the menu.
void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer menu) {
  gtk_status_icon_set_has_tooltip(icon, FALSE);
  const bool embedded = gtk_status_icon_is_embedded(icon);
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, embedded ? gtk_status_icon_position_menu : nullptr,
                 embedded ? icon : nullptr, button, time);
}

void on_menu_closed(GtkMenuShell*, gpointer icon) { gtk_status_icon_set_has_tooltip(GTK_STATUS_ICON(icon), TRUE); }

void on_menu_item(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<MenuItem*>(data);
  handle_tray_menu_event(*item->shell, item->id);
}

}  // namespace

StatusIcon::StatusIcon(Shell& shell) : shell_(shell) {
  icon_ = GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "visible", FALSE, nullptr));
  const std::string title(shell_texts::kTooltip);
  gtk_status_icon_set_title(icon_, title.c_str());
  set_look(icon_, false);

  menu_ = gtk_menu_new();
  g_object_ref_sink(menu_);
  for (auto [id, text] : {std::pair{shell_texts::kOpenId, shell_texts::kOpenText},
                          std::pair{shell_texts::kQuitId, shell_texts::kQuitText}}) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(text).c_str());
    g_signal_connect_data(
        item, "activate", G_CALLBACK(on_menu_item), new MenuItem{&shell_, std::string(id)},
        [](gpointer data, GClosure*) { delete static_cast<MenuItem*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_widget_show_all(menu_);

  // "activate" is the left click; the menu opens on the right one only.
  g_signal_connect(icon_, "activate", G_CALLBACK(on_activate), &shell_);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), menu_);
  g_signal_connect(menu_, "deactivate", G_CALLBACK(on_menu_closed), icon_);
}

StatusIcon::~StatusIcon() {
  g_signal_handlers_disconnect_by_data(icon_, &shell_);
  g_signal_handlers_disconnect_by_data(icon_, menu_);
  g_signal_handlers_disconnect_by_data(menu_, icon_);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
}

void StatusIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

void StatusIcon::set_new_mail_indicator(bool on) { set_look(icon_, on); }

}  // namespace qs

G_GNUC_END_IGNORE_DEPRECATIONS
