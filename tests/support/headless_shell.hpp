// A Shell without a display, for tests and the browser tests' host: an event-loop thread that runs
// posted tasks in order, windows that are recorded (label, URL, title, sizes, the operations asked
// of them) instead of shown, events recorded instead of delivered, and the real tray icon on the
// session bus, whose badge changes are also recorded. Shell methods follow the Shell's thread rules; the recording
// accessors may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.hpp"
#include "shell/tray.hpp"

namespace qs::test {

struct WindowRecord {
  WindowSpec spec;
  std::string title;             // the current title
  std::vector<std::string> ops;  // in order: "minimize", "toggle_maximize", "close", "destroy", ...
  bool open = true;
  bool minimized = false;
  bool watches_close = false;  // the page asked to decide on close requests
};

struct EventRecord {
  std::string name;
  std::string payload_json;
};

class HeadlessShell final : public Shell {
 public:
  HeadlessShell();
  ~HeadlessShell() override;  // stops the loop; tasks still queued are dropped unrun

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

  // Runs `task` on the event-loop thread and waits for it; rethrows what it threw.
  void run_on_loop(std::function<void()> task);
  // Ends the loop thread (idempotent). Later posts are refused.
  void stop();

  // Every window ever built, in build order, and one by label (the newest with that label).
  std::vector<WindowRecord> windows() const;
  std::optional<WindowRecord> window(const std::string& label) const;
  std::vector<std::string> open_labels() const;
  // Until it is cleared, every window build fails with this text, as a shell's build error would.
  void fail_window_builds(std::optional<std::string> text);
  // The page asked to hear of close requests (the bridge's watch_close).
  void watch_close(const std::string& label);

  std::vector<EventRecord> events() const;
  // Waits up to `timeout` until more than `seen` events are recorded; returns them all.
  std::vector<EventRecord> wait_events(std::size_t seen, std::chrono::milliseconds timeout) const;

  std::optional<int> exit_code() const;
  bool tray_built() const;
  std::vector<bool> indicator_changes() const;
  // True once the last open window has closed (the program would end there).
  bool all_windows_closed() const;

 private:
  void loop();
  WindowRecord* find_open(const std::string& label);  // REQUIRES mutex_

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<WindowRecord> windows_;
  std::optional<std::string> fail_builds_;
  std::vector<EventRecord> events_;
  std::optional<int> exit_code_;
  bool tray_built_ = false;
  std::vector<bool> indicator_changes_;
  bool all_closed_ = false;
  std::thread thread_;
  std::thread::id loop_id_;
  std::unique_ptr<TrayIcon> tray_;  // event-loop thread
};

}  // namespace qs::test
