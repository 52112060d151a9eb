#include "commands/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>

#include <boost/asio/post.hpp>

namespace qs {

namespace {

thread_local bool runtime_thread = false;

// Workers block on the database lock, servers and dialogs; a few more than the cores keeps short
// commands moving while long ones hold theirs.
std::size_t worker_count() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }

}  // namespace

Runtime& Runtime::get() {
  // Deliberately leaked: destroying the io_context at exit would race with running tasks.
  static Runtime* runtime = new Runtime(worker_count());
  return *runtime;
}

Runtime::Runtime(std::size_t threads) : work_(boost::asio::make_work_guard(io_)) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this, i] {
      std::string name = "qs-runtime-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      runtime_thread = true;
      io_.run();
    });
  }
}

void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(io_, [task = std::move(task)] {
    try {
      task();
    } catch (...) {
    }
  });
}

bool Runtime::on_runtime_thread() const { return runtime_thread; }

}  // namespace qs
