// Looking at the reader processes of this test program from outside, through /proc, and test
// readers: the reader program beside the tests, started with test arguments.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qs::test {

struct Child {
  pid_t pid = 0;
  char state = '?';
  bool reader = false;
  int filters = -1;  // seccomp filters: one for the template, two for a reader
};

// The children of this process, by /proc.
inline std::vector<Child> children() {
  std::vector<Child> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    Child c;
    pid_t parent = 0;
    rest >> c.state >> parent;
    if (parent != ::getpid()) continue;
    c.pid = static_cast<pid_t>(std::stoi(name));
    c.reader = line.substr(open + 1, close - open - 1).starts_with("quillstork-read");
    std::ifstream status(entry.path() / "status");
    while (std::getline(status, line)) {
      if (line.starts_with("Seccomp_filters:")) c.filters = std::stoi(line.substr(line.find(':') + 1));
    }
    found.push_back(c);
  }
  return found;
}

// The reader processes this test program started (the template and the readers it made) that
// still hold something: an ended one waiting to be reaped holds nothing.
inline std::vector<pid_t> reader_pids() {
  std::vector<pid_t> found;
  for (const Child& c : children())
    if (c.reader && c.state != 'Z') found.push_back(c.pid);
  return found;
}

// The processor time of each reader process, in clock ticks.
inline std::map<pid_t, long> reader_cpu() {
  std::map<pid_t, long> cpu;
  for (const pid_t pid : reader_pids()) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int k = 3; k < 14; ++k) rest >> field;  // state .. cmajflt
    long utime = 0, stime = 0;
    rest >> utime >> stime;
    cpu[pid] = utime + stime;
  }
  return cpu;
}

// The readers at work: those whose processor time grew by more than a reader's start costs
// (100 ms) within `within`.
inline std::vector<pid_t> busy_readers(std::chrono::milliseconds within) {
  constexpr long kWorkTicks = 10;
  const std::map<pid_t, long> before = reader_cpu();
  std::this_thread::sleep_for(within);
  std::vector<pid_t> busy;
  for (const auto& [pid, cpu] : reader_cpu())
    if (before.contains(pid) && cpu - before.at(pid) >= kWorkTicks) busy.push_back(pid);
  return busy;
}

// The processor time of this program's children that were reaped: what its readers worked.
inline std::chrono::milliseconds reaped_children_cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return std::chrono::milliseconds((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000);
}

// A script in `dir` that starts the reader beside the tests with the test arguments `arguments`,
// to be passed to set_reader_program_for_tests.
inline std::filesystem::path test_reader(const std::filesystem::path& dir, const std::string& arguments) {
  const std::filesystem::path beside = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  static int made = 0;
  const std::filesystem::path script = dir / ("test-reader-" + std::to_string(++made));
  std::ofstream(script) << "#!/bin/sh\nexec " << (beside / "quillstork-reader").string() << " \"$@\" " << arguments
                        << "\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

}  // namespace qs::test
