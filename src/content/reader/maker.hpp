// Reader processes as processes: the template that makes them and the thread that owns them
// (pool.hpp hands them out). A reader is a child of the maker's thread, which must never end: to the
// kernel the parent of the template and its readers is that thread, and a thread that ended would
// take them with it.
// Any thread may call Maker and the free functions here.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qs::readers {

// One reader process and the program's end of its channel.
struct Reader {
  pid_t pid = -1;
  int channel = -1;
  unsigned generation = 0;  // of the template it was made from
};

// How the template is started; a change makes a new template.
struct Settings {
  std::filesystem::path program;
  std::size_t memory = 0;
  bool landlock = true;
  unsigned generation = 0;
};

// What making a reader gave: the reader, or the cause for the user that none could be made.
struct Made {
  std::optional<Reader> reader;
  std::string cause;
};

std::string signal_name(int sig);
// "it was ended by signal 9 (Killed)", "it exited with status 1".
std::string exit_description(int status);
// Waits for the process to end; its wait status.
int reap(pid_t pid);
// The wait status of a process that is ending on its own, or none while it still runs after `wait`.
std::optional<int> exit_status_within(pid_t pid, std::chrono::milliseconds wait);
// Kills (a no-op for one that ended) and reaps the reader, and closes its channel.
void end_reader(const Reader& r);

// Runs work, in order, on one thread of its own that never ends.
class Worker {
 public:
  explicit Worker(const char* name) : name_(name) {}

  void post(std::function<void()> work);

 private:
  void run();

  const char* name_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // guarded by lock_
  std::thread thread_;
};

class Template;

// Runs the template's work on its own worker. The template asks to be killed when its parent ends,
// and to the kernel its parent is the thread that started it; the readers it makes are children of
// that thread too. A thread that ended would take them with it. A reader whose pid never came (its
// template ended first) is ended and reaped there.
class Maker {
 public:
  Maker();
  ~Maker();
  std::future<Made> make(const Settings& settings);
  void make_then(const Settings& settings, std::function<void(Made)> done);

  void post(std::function<void()> work) { worker_.post(std::move(work)); }

 private:
  std::unique_ptr<Template> template_;
  Worker worker_{"qs-readers"};
};

}  // namespace qs::readers
