// Keeps SIGPIPE from killing the test process while this thread writes to a pipe or socket whose
// reader may be gone, without changing the process-wide disposition (the code under test must
// cope with SIGPIPE on its own, and a global SIG_IGN here would hide it if it did not).
#pragma once

#include <signal.h>
#include <time.h>

namespace qs::test {

class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    // Swallow a SIGPIPE raised while blocked, unless the thread already had one pending.
    if (!sigismember(&old_, SIGPIPE)) {
      timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
};

}  // namespace qs::test
