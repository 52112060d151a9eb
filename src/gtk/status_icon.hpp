// The tray icon's stand-in for sessions without a StatusNotifierItem host: a GtkStatusIcon (the
// older X tray) with the same two looks, tooltips, left click and menu as the tray icon
// (shell/tray.hpp), whose handlers it calls. It starts hidden. GTK main thread only.
#pragma once

#include "shell/shell.hpp"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;

namespace qs {

class StatusIcon {
 public:
  // Needs the tray images stored. `shell` outlives the icon.
  explicit StatusIcon(Shell& shell);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  void set_visible(bool visible);
  // The badged look and tooltip when `on`, else the plain ones.
  void set_new_mail_indicator(bool on);

  GtkStatusIcon* icon() const { return icon_; }
  GtkWidget* menu() const { return menu_; }

 private:
  Shell& shell_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace qs
