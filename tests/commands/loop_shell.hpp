// A desktop shell without a display: an event-loop thread that runs posted work in order, and
// windows that are only their labels. Enough to run the real setup hook and start routine.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "shell/shell.hpp"
#include "util/app_error.hpp"

namespace qs::test {

class LoopShell final : public Shell {
 public:
  LoopShell() : loop_([this] { run(); }) {}
  ~LoopShell() override {
    {
      std::lock_guard l(mutex_);
      ended_ = true;
    }
    ready_.notify_all();
    loop_.join();
  }

  // Runs `fn` on the event-loop thread and waits for it; its exception is thrown here.
  void run_on_loop(const std::function<void()>& fn) {
    std::packaged_task<void()> task(fn);
    auto done = task.get_future();
    post([&task] { task(); });
    done.get();
  }

  void build_window(const WindowSpec& spec) override {
    if (windows_.count(spec.label)) throw AppError("a window with label `" + spec.label + "` already exists");
    windows_.insert(spec.label);
  }
  bool has_window(const std::string& label) override { return windows_.count(label) != 0; }
  void window_op(const std::string& label, WindowOp op) override {
    if (!windows_.count(label)) throw AppError("window not found");
    if (op == WindowOp::Close || op == WindowOp::Destroy) windows_.erase(label);
  }
  void set_window_title(const std::string&, const std::string&) override {}
  std::optional<bool> is_minimized(const std::string&) override { return false; }
  void emit_to_windows(const std::string&, const std::string&) override {}
  bool post(std::function<void()> task) override {
    {
      std::lock_guard l(mutex_);
      if (ended_) return false;
      tasks_.push_back(std::move(task));
    }
    ready_.notify_all();
    return true;
  }
  bool on_event_loop_thread() const override { return std::this_thread::get_id() == loop_.get_id(); }
  void exit(int) override {}
  void build_tray() override {}
  void set_new_mail_indicator(bool) override {}

  // Window labels; read them on the loop (run_on_loop) or once the loop is idle.
  std::set<std::string> windows_;

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock l(mutex_);
        ready_.wait(l, [this] { return ended_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool ended_ = false;
  std::thread loop_;
};

}  // namespace qs::test
