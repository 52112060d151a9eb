// The asynchronous runtime: one Boost.Asio io_context run by a few threads, made on first use and
// kept until the process ends. The asynchronous commands run on it as tasks, and the remote server
// may run its connections on the same io_context. A task holds its thread until it returns, so a
// long operation (a database lock, a sign-in test, a file dialog) occupies one worker meanwhile.
// Any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace qs {

class Runtime {
 public:
  // The process-wide runtime, started by the first call. It is never destroyed: its threads may
  // still be running tasks when the program ends.
  static Runtime& get();

  // Runs `task` on one of the runtime's threads; nothing waits for it. An exception that escapes
  // the task is dropped (command tasks answer their call before they end).
  void spawn(std::function<void()> task);

  boost::asio::io_context& io() { return io_; }
  std::size_t thread_count() const { return threads_.size(); }
  // True on one of the runtime's own threads.
  bool on_runtime_thread() const;

 private:
  explicit Runtime(std::size_t threads);

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace qs
