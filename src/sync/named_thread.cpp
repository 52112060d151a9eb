#include "sync/named_thread.hpp"

#include <pthread.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace qs {

namespace {

std::atomic<int> running{0};

}  // namespace

bool spawn_named_thread(std::string name, std::function<void()> body) {
  if (name.size() > 15) name.resize(15);
  running.fetch_add(1);
  try {
    std::thread t([name, body = std::move(body)]() mutable {
      pthread_setname_np(pthread_self(), name.c_str());
      {
        // Owned here, so that what the body holds is released before the thread counts as ended.
        std::function<void()> run = std::move(body);
        body = nullptr;
        try {
          run();
        } catch (...) {
          // A thread body that lets an error out must not take the program down.
        }
      }
      running.fetch_sub(1);
    });
    t.detach();
    return true;
  } catch (const std::system_error&) {
    running.fetch_sub(1);
    return false;
  }
}

int running_sync_threads() { return running.load(); }

}  // namespace qs
