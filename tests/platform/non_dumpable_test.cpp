// Another process of the same user looks into the program through /proc: refused once the program
// has made itself non-dumpable, while the same process reads a dumpable one. Root's capabilities
// pass such checks (even without CAP_SYS_PTRACE, environ and maps stay open to it): run as root, the
// test's processes become an unprivileged user first, which leaves them none.
#include "platform/non_dumpable.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qs {
namespace {

constexpr uid_t kUser = 65534;

// An unprivileged user's process when started by root; false when that failed.
bool become_user() {
  if (::getuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kUser, kUser, kUser) == 0 && ::setresuid(kUser, kUser, kUser) == 0;
}

// A forked process of the user that waits until the test kills it.
struct Waiting {
  pid_t pid = -1;
  int held = -1;  // the number of a descriptor the process holds
};

Waiting start_waiting(bool non_dumpable) {
  int ready[2];
  if (::pipe(ready) != 0) return {};
  const int held = ::open("/dev/null", O_RDONLY);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    // Changing the user made the process non-dumpable; only the call under test is to do that.
    if (!become_user() || ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) ::_exit(1);
    if (non_dumpable && !make_non_dumpable()) ::_exit(1);
    char c = 'r';
    if (::write(ready[1], &c, 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  const bool started = pid > 0 && ::read(ready[0], &c, 1) == 1;
  ::close(ready[0]);
  ::close(held);
  return {started ? pid : -1, held};
}

void stop(const Waiting& w) {
  if (w.pid <= 0) return;
  ::kill(w.pid, SIGKILL);
  ::waitpid(w.pid, nullptr, 0);
}

// What another process of the user could read of `target`'s /proc entries
// (mem by opening it: its first page is not mapped): one word per entry.
std::vector<std::string> looked_into(const Waiting& target, const std::vector<std::string>& entries) {
  int answer[2];
  if (::pipe(answer) != 0) return {};
  const pid_t looker = ::fork();
  if (looker == 0) {
    ::close(answer[0]);
    std::string out = become_user() ? "" : "no user";
    for (const std::string& entry : entries) {
      const std::string path = "/proc/" + std::to_string(target.pid) + "/" + entry;
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      char byte;
      const bool read = fd >= 0 && (entry == "mem" || ::read(fd, &byte, 1) >= 0);
      out += read ? "read\n" : "refused\n";
      if (fd >= 0) ::close(fd);
    }
    const bool written = ::write(answer[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(answer[1]);
  std::string bytes;
  char buf[256];
  for (ssize_t n; (n = ::read(answer[0], buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
  ::close(answer[0]);
  if (looker > 0) ::waitpid(looker, nullptr, 0);
  std::vector<std::string> words;
  for (size_t at = 0, end; (end = bytes.find('\n', at)) != std::string::npos; at = end + 1) {
    words.push_back(bytes.substr(at, end - at));
  }
  return words;
}

TEST(NonDumpable, AnotherProcessOfTheUserCannotLookIntoTheProgram) {
  const Waiting program = start_waiting(true);
  const Waiting dumpable = start_waiting(false);
  ASSERT_GT(program.pid, 0);
  ASSERT_GT(dumpable.pid, 0);
  const std::string fd = "fd/" + std::to_string(program.held);

  // The same looker reads a dumpable process (mem is left out: Yama may refuse it on its own).
  EXPECT_EQ(looked_into(dumpable, {"environ", "maps", fd}), (std::vector<std::string>{"read", "read", "read"}));
  EXPECT_EQ(looked_into(program, {"mem", "environ", "maps", fd}),
            (std::vector<std::string>{"refused", "refused", "refused", "refused"}));

  stop(program);
  stop(dumpable);
}

}  // namespace
}  // namespace qs
