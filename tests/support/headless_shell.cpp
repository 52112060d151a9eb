#include "support/headless_shell.hpp"

#include <exception>
#include <future>

#include "util/app_error.hpp"

namespace qs::test {

HeadlessShell::HeadlessShell() {
  thread_ = std::thread([this] { loop(); });
  std::unique_lock l(mutex_);
  changed_.wait(l, [&] { return loop_id_ != std::thread::id(); });
}

HeadlessShell::~HeadlessShell() {
  // The tray belongs to the loop and its clicks post here: it goes first, on the loop.
  try {
    run_on_loop([this] { tray_.reset(); });
  } catch (...) {
    // The loop had already ended; nothing else touches the tray now.
  }
  stop();
  tray_.reset();
}

void HeadlessShell::loop() {
  std::unique_lock l(mutex_);
  loop_id_ = std::this_thread::get_id();
  changed_.notify_all();
  for (;;) {
    changed_.wait(l, [&] { return stopping_ || !tasks_.empty(); });
    if (stopping_) break;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    l.unlock();
    try {
      task();
    } catch (...) {  // a posted task's failure is its own business, as on the real loop
    }
    task = nullptr;  // destroyed outside the lock: it may hold the last reference to something big
    l.lock();
  }
  std::deque<std::function<void()>> dropped;
  dropped.swap(tasks_);
  l.unlock();
}

void HeadlessShell::stop() {
  {
    std::lock_guard l(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
}

bool HeadlessShell::post(std::function<void()> task) {
  {
    std::lock_guard l(mutex_);
    if (stopping_) return false;
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
  return true;
}

bool HeadlessShell::on_event_loop_thread() const { return std::this_thread::get_id() == loop_id_; }

void HeadlessShell::run_on_loop(std::function<void()> task) {
  if (on_event_loop_thread()) return task();
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  bool posted = post([done, task = std::move(task)] {
    try {
      task();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  if (!posted) throw AppError("the event loop has ended");
  finished.get();
}

WindowRecord* HeadlessShell::find_open(const std::string& label) {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (it->spec.label == label && it->open) return &*it;
  return nullptr;
}

void HeadlessShell::build_window(const WindowSpec& spec) {
  std::lock_guard l(mutex_);
  if (fail_builds_) throw AppError(*fail_builds_);
  if (find_open(spec.label)) throw AppError("a window with label `" + spec.label + "` already exists");
  WindowRecord w;
  w.spec = spec;
  w.title = spec.title;
  windows_.push_back(std::move(w));
  all_closed_ = false;
}

bool HeadlessShell::has_window(const std::string& label) {
  std::lock_guard l(mutex_);
  return find_open(label) != nullptr;
}

void HeadlessShell::window_op(const std::string& label, WindowOp op) {
  static const char* const names[] = {"unminimize",      "show",  "focus",   "minimize",
                                      "toggle_maximize", "close", "destroy", "start_dragging"};
  std::lock_guard l(mutex_);
  WindowRecord* w = find_open(label);
  if (!w) throw AppError("window not found");
  w->ops.push_back(names[static_cast<int>(op)]);
  switch (op) {
    case WindowOp::Minimize: w->minimized = true; break;
    case WindowOp::Unminimize: w->minimized = false; break;
    // A page that watches close requests decides itself (and then destroys its window).
    case WindowOp::Close: w->open = w->watches_close; break;
    case WindowOp::Destroy: w->open = false; break;
    default: break;
  }
  if (!w->open) {
    bool any_open = false;
    for (const auto& other : windows_) any_open = any_open || other.open;
    all_closed_ = !any_open;
  }
}

void HeadlessShell::set_window_title(const std::string& label, const std::string& title) {
  std::lock_guard l(mutex_);
  WindowRecord* w = find_open(label);
  if (!w) throw AppError("window not found");
  w->title = title;
  w->ops.push_back("set_title");
}

std::optional<bool> HeadlessShell::is_minimized(const std::string& label) {
  std::lock_guard l(mutex_);
  WindowRecord* w = find_open(label);
  if (!w) return std::nullopt;
  return w->minimized;
}

void HeadlessShell::watch_close(const std::string& label) {
  std::lock_guard l(mutex_);
  if (WindowRecord* w = find_open(label)) w->watches_close = true;
}

void HeadlessShell::emit_to_windows(const std::string& name, const std::string& payload_json) {
  {
    std::lock_guard l(mutex_);
    events_.push_back(EventRecord{name, payload_json});
  }
  changed_.notify_all();
}

void HeadlessShell::exit(int code) {
  std::lock_guard l(mutex_);
  exit_code_ = code;
}

// The real tray icon, on the test's private session bus, where a test may play the tray host.
void HeadlessShell::build_tray() {
  if (!tray_) tray_ = std::make_unique<TrayIcon>(*this);
  std::lock_guard l(mutex_);
  tray_built_ = true;
}

void HeadlessShell::set_new_mail_indicator(bool on) {
  {
    std::lock_guard l(mutex_);
    indicator_changes_.push_back(on);
  }
  post([this, on] {
    if (tray_) tray_->set_new_mail_indicator(on);
  });
}

std::vector<WindowRecord> HeadlessShell::windows() const {
  std::lock_guard l(mutex_);
  return windows_;
}

std::optional<WindowRecord> HeadlessShell::window(const std::string& label) const {
  std::lock_guard l(mutex_);
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if (it->spec.label == label) return *it;
  return std::nullopt;
}

std::vector<std::string> HeadlessShell::open_labels() const {
  std::lock_guard l(mutex_);
  std::vector<std::string> out;
  for (const auto& w : windows_)
    if (w.open) out.push_back(w.spec.label);
  return out;
}

void HeadlessShell::fail_window_builds(std::optional<std::string> text) {
  std::lock_guard l(mutex_);
  fail_builds_ = std::move(text);
}

std::vector<EventRecord> HeadlessShell::events() const {
  std::lock_guard l(mutex_);
  return events_;
}

std::vector<EventRecord> HeadlessShell::wait_events(std::size_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock l(mutex_);
  changed_.wait_for(l, timeout, [&] { return events_.size() > seen || stopping_; });
  return events_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard l(mutex_);
  return exit_code_;
}

bool HeadlessShell::tray_built() const {
  std::lock_guard l(mutex_);
  return tray_built_;
}

std::vector<bool> HeadlessShell::indicator_changes() const {
  std::lock_guard l(mutex_);
  return indicator_changes_;
}

bool HeadlessShell::all_windows_closed() const {
  std::lock_guard l(mutex_);
  return all_closed_;
}

}  // namespace qs::test
