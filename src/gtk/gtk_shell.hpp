// The desktop shell on GTK 3 + WebKitGTK 4.1: one undecorated window per label, each holding a web
// view that shows the embedded page from the "qs" scheme under the content-security policy; the
// page reaches the core only through window.__QS__, whose calls reach the script message handler
// only from the top frame's private script world, carrying the invoke key (bridge_script.hpp).
// Navigations: the program's own pages in any frame, about:srcdoc for message-body frames; the
// main frame never keeps a document from anywhere else. A window built with `holds_keys` keeps the
// keys typed into it (and into its opener, until it has the focus) until its page releases them;
// in a window built with `composes_on_ctrl_n`, the keys typed after Ctrl+N wait for that window.
// Every key typed before a click reaches the page before that click, and every key typed after it
// after it (see take_input).
// Everything here runs on the GTK main thread except the members Shell marks "any thread".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <functional>
#include <optional>
#include <string_view>

#include "commands/call.hpp"
#include "shell/assets.hpp"
#include "shell/shell.hpp"

typedef union _GdkEvent GdkEvent;
typedef struct _GdkWindow GdkWindow;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace qs {

// The pages the "qs" scheme serves: the embedded front end, or a test's own pages.
using AssetLoader = std::function<std::optional<LoadedAsset>(std::string_view path)>;

class GtkShell final : public Shell {
 public:
  GtkShell(std::string invoke_key, CommandHandler handler, AssetLoader assets = load_asset);
  ~GtkShell() override;

  // Runs the GTK main loop until the last window closes or exit() is asked; returns the exit code.
  int run();

  void build_window(const WindowSpec& spec) override;
  bool has_window(const std::string& label) override;
  void window_op(const std::string& label, WindowOp op) override;
  void set_window_title(const std::string& label, const std::string& title) override;
  std::optional<bool> is_minimized(const std::string& label) override;
  void emit_to_windows(const std::string& name, const std::string& payload_json) override;
  bool post(std::function<void()> task) override;
  bool on_event_loop_thread() const override;
  void exit(int code) override;
  void build_tray() override;
  void set_new_mail_indicator(bool on) override;
  // The native window with that label (the owner of a dialog), or null.
  GtkWidget* native_window(const std::string& label);
  // The web view of the window with that label, or null (also while a window built with
  // `paints_before_page` waits for its first frame). Tests drive pages through it.
  WebKitWebView* web_view(const std::string& label);
  // The labels of the open windows, in label order.
  std::vector<std::string> window_labels() const;
  // True while the window keeps typed keys back until its page is ready for them, or a main window
  // keeps them for the compose window its Ctrl+N opens.
  bool holds_keys(const std::string& label);
  // The tray's stand-in icon of the older X tray and its menu, or null before build_tray (tests).
  GtkStatusIcon* tray_stand_in();
  GtkWidget* tray_stand_in_menu();
  // For tests whose pages lag, on purpose or on a loaded machine: how long keys are held for a page
  // that is not ready, or for the compose window Ctrl+N opens, so slowness is not taken for a page
  // or window that never comes.
  void set_key_hold_limit_for_tests(unsigned seconds) { key_hold_limit_seconds_ = composer_wait_seconds_ = seconds; }

  struct Window;  // internal, public for the C callbacks

 private:
  friend struct ShellCallbacks;
  void on_script_message(Window& w, const std::string& cmd, const std::string& args_json, Responder respond);
  void window_builtin(Window& w, const std::string& op, const nlohmann::json& args, const Responder& respond);
  void forget_window(GtkWidget* widget);
  void attach_page(Window& w, const WindowSpec& spec);
  void attach_pending_page(Window& w);
  void make_context();
  void release_keys(Window& w);
  Window* window_of(GdkWindow* gdk);
  void take_input(Window& w, GdkEvent* ev);
  void hand_on(Window& w, GdkEvent* ev);
  void pump(Window& w);
  void send_marker(Window& w, std::uint32_t time);
  void marker_back(Window& w);
  static bool key_awaits_click(const Window& w);
  void click_given(Window& w);
  void start_probe(Window& w);
  void clicks_counted(Window& w, std::optional<std::int64_t> clicks);
  void page_counts_afresh(Window& w);

  std::string invoke_key_;
  CommandHandler handler_;
  AssetLoader assets_;                   // the scheme handler holds its address: declared before context_
  WebKitWebContext* context_ = nullptr;  // made with the first page
  std::map<std::string, std::unique_ptr<Window>> windows_;
  std::thread::id loop_thread_;
  unsigned key_hold_limit_seconds_;
  unsigned composer_wait_seconds_;
  int exit_code_ = 0;
  bool quitting_ = false;
  struct Tray;
  std::unique_ptr<Tray> tray_;
};

}  // namespace qs
