// One running program per data directory. The first start keeps an exclusive lock on
// "quillstork.lock" in the data directory for as long as it runs, and listens on the local socket
// "quillstork.sock" beside it; a later start on the same directory asks the running one over that
// socket to show its window and ends, so two sets of sync workers never replay the same queued
// changes.
//
// The lock outlives the guard: sync workers, the indexer and jobs are never joined and may still
// write to the store while the program ends, and a later start must not clean up the files of a
// batch they are about to commit. The kernel releases the lock as the process ends, unless a host
// that has stopped and waited for every such thread releases it sooner.
//
// Thread rules: claim_instance runs on the event-loop thread during set-up. The guard's listener
// thread ("qs-instance") calls `show` for each request; the guard must be destroyed before
// whatever `show` uses. Only the same user may connect (the directory is private, and the peer's
// uid is checked).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace qs {

inline constexpr const char* kInstanceLockFile = "quillstork.lock";
inline constexpr const char* kInstanceSocketFile = "quillstork.sock";

// The running instance's hold on its data directory.
class InstanceGuard {
 public:
  InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path, std::function<void()> show);
  // Stops listening and removes the socket; the lock stays held until the process ends, unless
  // release_lock_on_destroy() was called.
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // The destructor also releases the lock, so a later start in this process can claim the
  // directory. REQUIRES: every thread that writes to the store has ended (a test host that stopped
  // its workers).
  void release_lock_on_destroy() { release_lock_ = true; }

 private:
  void listen_loop();

  int lock_fd_;
  bool release_lock_ = false;
  int listen_fd_;  // -1 when the socket could not be made: later starts then get the message
  std::filesystem::path socket_path_;
  std::function<void()> show_;
  std::thread listener_;
};

// Takes the data directory for this process. Answers the guard; or nullptr when another instance
// holds it and has been asked to show its window. Throws AppError with the already-running
// message when another instance holds it and cannot be asked.
std::unique_ptr<InstanceGuard> claim_instance(const std::filesystem::path& data_dir, std::function<void()> show);

// The message of a start that found another instance it could not reach.
std::string already_running_text(const std::filesystem::path& data_dir);

}  // namespace qs
