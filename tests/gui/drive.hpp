// Driving the GTK main loop and the pages of a test's windows: the GTK thread only.
#pragma once

#include <gtk/gtk.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace qs::test {

// Runs the main loop until `done` answers true, for at most `seconds`.
bool spin_until(const std::function<bool()>& done, int seconds = 30);
void spin_for(int ms);

// The value of an async function body run in the main frame's page world, as text ("(error) …"
// when it throws, "(no answer)" when none comes).
std::string run_js(WebKitWebView* view, const std::string& body);

// A key pressed and released in `window` as the keyboard would deliver it (the shell's own key
// handling first, then the focused widget).
void press_key(GtkWidget* window, guint keyval, GdkModifierType state = GdkModifierType(0));

// This process's descendants named `name` (as /proc shows it: cut to 15 bytes), such as the web
// processes of its pages.
std::vector<pid_t> descendants_named(const std::string& name);

}  // namespace qs::test
