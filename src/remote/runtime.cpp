#include "remote/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>

namespace qs {

namespace {
thread_local bool io_thread = false;
}

RemoteRuntime& RemoteRuntime::get() {
  // Deliberately leaked: destroying it at exit would race with connections still being served.
  static RemoteRuntime* runtime = new RemoteRuntime();
  return *runtime;
}

// Sign-in jobs wait on the database lock one at a time; eight workers keep other computers'
// jobs moving meanwhile.
RemoteRuntime::RemoteRuntime() : blocking_(8) {
  unsigned threads = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u);
  for (unsigned i = 0; i < threads; ++i) {
    std::thread([this, i] {
      std::string name = "qs-remote-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      io_thread = true;
      auto work = asio::make_work_guard(io_);
      io_.run();
    }).detach();
  }
}

bool RemoteRuntime::on_io_thread() { return io_thread; }

}  // namespace qs
