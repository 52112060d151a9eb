#include "support/thread_names.hpp"

#include <dirent.h>

#include <algorithm>
#include <fstream>

namespace qs::test {

std::vector<std::string> thread_names() {
  std::vector<std::string> out;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    out.push_back(std::move(name));
  }
  ::closedir(d);
  return out;
}

std::size_t threads_named(std::string_view name) {
  auto names = thread_names();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

bool thread_running(std::string_view prefix) {
  auto names = thread_names();
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
}

}  // namespace qs::test
