// The instance lock once the guard is gone: held until the process ends while threads that are
// never joined may still write to the store, released only by a host that has stopped them.
#include "shell/instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/temp_dir.hpp"
#include "util/app_error.hpp"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

// What a second start on the directory meets: nullopt when it claims it, else its error.
std::optional<std::string> second_start(const fs::path& dir) {
  try {
    std::unique_ptr<InstanceGuard> guard = claim_instance(dir, nullptr);
    if (!guard) return "handed over";
    guard->release_lock_on_destroy();
    return std::nullopt;
  } catch (const AppError& e) {
    return e.what();
  }
}

TEST(InstanceLock, OutlivesTheGuardUnlessTheHostStoppedItsWriters) {
  struct Case {
    const char* name;
    bool writers_stopped;
  };
  for (const Case& c : {Case{"program ending, workers not joined", false}, Case{"test host, workers joined", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    {
      std::unique_ptr<InstanceGuard> guard = claim_instance(dir.path(), [] {});
      ASSERT_TRUE(guard);
      ASSERT_TRUE(fs::exists(dir / kInstanceSocketFile));
      if (c.writers_stopped) guard->release_lock_on_destroy();
    }
    // No one is asked to show a window any more either way.
    EXPECT_FALSE(fs::exists(dir / kInstanceSocketFile));
    if (c.writers_stopped) {
      EXPECT_EQ(second_start(dir.path()), std::nullopt);
    } else {
      // Another process sees the lock taken (an open file description of its own, as here), and
      // a second start is refused rather than cleaning up beneath the writers.
      const int fd = ::open((dir / kInstanceLockFile).c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0);
      ::close(fd);
      EXPECT_EQ(second_start(dir.path()), already_running_text(dir.path()));
    }
  }
}

}  // namespace
}  // namespace qs::test
