// A program a test starts and owns: killed (with every process it started) when the owner goes.
//
// The child runs in its own process group, so stopping it also stops the helpers it forked
// (Dovecot's login and mail processes). Its stdout and stderr go to a file the owner names.
// Thread rules: one owner thread; not copyable.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qs::test {

class ChildProcess {
 public:
  // Starts argv[0] (looked up on PATH) with the current environment. Throws std::runtime_error
  // when it cannot be started.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output_file);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status once the program has ended by itself (waitpid's status), else nullopt.
  std::optional<int> exited();
  // Kills the whole process group at once and reaps the child. Safe to call twice.
  void kill_now();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a program to its end and returns what it wrote to stdout; stdin gets `input`.
// Throws std::runtime_error (with its stderr) when it exits with a non-zero status.
std::string run_program(const std::vector<std::string>& argv, const std::string& input = {});

}  // namespace qs::test
