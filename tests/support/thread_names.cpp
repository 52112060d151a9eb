#include "support/thread_names.hpp"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

namespace qs::test {
namespace {

// Thread id -> name.
std::map<std::string, std::string> named_threads() {
  std::map<std::string, std::string> out;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    out.emplace(e->d_name, std::move(name));
  }
  ::closedir(d);
  return out;
}

}  // namespace

std::size_t threads_named(std::string_view name) {
  // A new thread carries its creator's name until it names itself, so a helper the worker has just
  // started counts as a second worker for a moment (several milliseconds on a loaded machine with
  // sanitizers). Only a thread that still has the name a while later is counted.
  auto first = named_threads();
  std::erase_if(first, [&](const auto& t) { return t.second != name; });
  if (first.size() <= 1) return first.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto later = named_threads();
  return static_cast<std::size_t>(std::count_if(first.begin(), first.end(), [&](const auto& t) {
    const auto it = later.find(t.first);
    return it != later.end() && it->second == name;
  }));
}

bool thread_running(std::string_view prefix) {
  const auto threads = named_threads();
  return std::any_of(threads.begin(), threads.end(), [&](const auto& t) { return t.second.starts_with(prefix); });
}

}  // namespace qs::test
