// Timed run of the program's real windows (GTK + WebKitGTK, the shipped page, the real core) on the
// display it is given, over the data directory in QUILLSTORK_DATA_DIR: from the start of the
// process to the main window's first painted frame and to the first row of the message list, then
// Ctrl+N in the main window to a compose window whose composer takes keys, several times. Prints
// the figures; asserts nothing. bench/window_bench.sh seeds a store and runs it on a private Xvfb:
//   bench/window_bench.sh BUILD_DIR [RUNS]
// The process start is read from /proc (clock ticks, 10 ms steps); the rest from a steady clock.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "commands/dispatcher.hpp"
#include "gtk/gtk_shell.hpp"
#include "gui/drive.hpp"
#include "shell/instance.hpp"
#include "shell/invoke_key.hpp"
#include "shell/start.hpp"

namespace {

// Milliseconds since the kernel started this process.
double since_process_start_ms() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the command name
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;  // field 22: start time in clock ticks since boot
  const double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start_s) * 1000.0;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the event loop as the program does (blocking, not polled with pauses, which would hold up
// every step of the start), waking every few ms to ask `done`.
bool run_until(const std::function<bool()>& done, int seconds) {
  const guint tick = g_timeout_add(
      4, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
  return done();
}

// True once the page shows a row of the message list; asks the page at most once at a time.
bool list_row_shown(WebKitWebView* view) {
  static bool shown = false, asking = false;
  if (shown || asking || !view) return shown;
  asking = true;
  webkit_web_view_evaluate_javascript(
      view, "!!document.querySelector('.list-row')", -1, nullptr, nullptr, nullptr,
      [](GObject* o, GAsyncResult* r, gpointer) {
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
        if (v) {
          shown = jsc_value_to_boolean(v);
          g_object_unref(v);
        }
        asking = false;
      },
      nullptr);
  return false;
}

std::string newest_compose(const qs::GtkShell& shell) {
  std::string found;
  for (const auto& label : shell.window_labels())
    if (label.rfind("compose-", 0) == 0) found = label;
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const double at_main = since_process_start_ms();
  const int compose_runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "window_bench: no display\n");
    return 2;
  }
  qs::GtkShell shell(qs::make_invoke_key(), qs::invoke_handler);
  auto instance = qs::setup_app(shell);
  const double window_built = since_process_start_ms();
  GtkWidget* main_window = shell.native_window("main");
  if (!instance || !main_window) {
    std::fprintf(stderr, "window_bench: no main window (is the store unlocked in this keyring?)\n");
    return 2;
  }
  static double first_frame = -1;
  g_signal_connect_after(main_window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                           if (first_frame < 0) first_frame = since_process_start_ms();
                           return FALSE;
                         }),
                         nullptr);
  if (!run_until([] { return first_frame >= 0; }, 120)) return 1;
  if (!run_until([&] { return list_row_shown(shell.web_view("main")); }, 120)) return 1;
  const double first_row = since_process_start_ms();
  std::printf("start to main(): %.0f ms, to the main window built (setup and start routine): %.0f ms\n", at_main,
              window_built);
  std::printf("start to first painted frame: %.0f ms\nstart to first list row: %.0f ms\n", first_frame, first_row);

  for (int i = 0; i < compose_runs; ++i) {
    const std::string before = newest_compose(shell);
    auto t0 = std::chrono::steady_clock::now();
    std::string label;
    // The recovery-key reminder of a new store may open over the list at any time, and the page
    // then passes Ctrl+N on: Escape closes it, and Ctrl+N is pressed again.
    for (int tries = 0; label.empty() || label == before; ++tries) {
      if (tries == 5) return 1;
      qs::test::press_key(main_window, GDK_KEY_Escape);
      qs::test::spin_for(300);
      t0 = std::chrono::steady_clock::now();
      qs::test::press_key(main_window, GDK_KEY_n, GDK_CONTROL_MASK);
      run_until(
          [&] { return ((label = newest_compose(shell)) != before && !label.empty()) || !shell.holds_keys("main"); },
          60);
      label = newest_compose(shell);
    }
    const double built = ms_since(t0);
    if (!run_until([&] { return !shell.holds_keys(label); }, 60)) return 1;
    std::printf("Ctrl+N to compose window built: %.0f ms, to a composer that takes keys: %.0f ms\n", built,
                ms_since(t0));
    shell.window_op(label, qs::WindowOp::Destroy);
    qs::test::spin_for(300);
  }
  std::fflush(stdout);
  return 0;
}
