// What the core needs of the desktop shell: windows by label, events to every window, work posted
// to the event-loop thread, the tray, and exit. The GTK/WebKit layer (src/gtk/) implements it
// for the program; the headless host in tests/support/ implements it for tests.
// Window calls must run on the event-loop thread unless marked "any thread".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_state.hpp"

namespace qs {

struct WindowSpec {
  std::string label;
  std::string url;  // relative to the page root, e.g. "index.html?view=unlock"
  std::string title = "Quillstork";
  int width = 800;
  int height = 600;
  std::optional<std::pair<int, int>> min_size;
  bool resizable = true;
  bool centred = false;
  bool file_drop = true;            // dropped files raise window events
  std::string opener;               // the window that asked for this one, which it stays above, centred over it
  bool holds_keys = false;          // keys typed before the page is ready wait for it (release_keys)
  bool composes_on_ctrl_n = false;  // keys typed after Ctrl+N wait for the compose window it opens
  bool paints_before_page = false;  // the window shows its background before its page starts
  std::optional<std::string> browser_args;
};

struct WindowEvent {
  enum class Kind { Resized, Focused, FilesDropped } kind;
  std::string label;
  int width = 0;                   // Resized
  bool focused = false;            // Focused
  std::vector<std::string> paths;  // FilesDropped (the drop itself)
};

enum class WindowOp { Unminimize, Show, Focus, Minimize, ToggleMaximize, Close, Destroy, StartDragging };

class Shell {
 public:
  virtual ~Shell() = default;

  // Builds a window; throws AppError with the shell's text when it cannot.
  virtual void build_window(const WindowSpec& spec) = 0;
  virtual bool has_window(const std::string& label) = 0;
  // Throws AppError when the window is gone or the operation fails.
  virtual void window_op(const std::string& label, WindowOp op) = 0;
  virtual void set_window_title(const std::string& label, const std::string& title) = 0;
  virtual std::optional<bool> is_minimized(const std::string& label) = 0;

  // Any thread: delivers an event (payload as JSON text) to every window's page.
  virtual void emit_to_windows(const std::string& name, const std::string& payload_json) = 0;
  // Any thread: runs `task` on the event-loop thread, in order. False when the loop is gone.
  virtual bool post(std::function<void()> task) = 0;
  virtual bool on_event_loop_thread() const = 0;
  // Any thread: ends the event loop; the program exits with `code`.
  virtual void exit(int code) = 0;

  // The tray: built once at start; the badge follows the new-mail indicator (any thread).
  virtual void build_tray() = 0;
  virtual void set_new_mail_indicator(bool on) = 0;

  // The state registry: empty until the start routine registers the shared state.
  AppStatePtr app_state() const { return std::atomic_load(&state_); }
  void register_app_state(AppStatePtr s) { std::atomic_store(&state_, std::move(s)); }
  // Set once the start routine has also built the main window and the tray (event-loop thread).
  bool start_complete() const { return start_complete_; }
  void mark_start_complete() { start_complete_ = true; }

 private:
  AppStatePtr state_;
  bool start_complete_ = false;
};

}  // namespace qs
