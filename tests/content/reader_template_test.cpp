// The template that makes the readers, killed from outside again and again while calls run: the
// calls read or throw ReaderUnavailable, and every reader ends reaped, those whose pid the program
// never learned (the template ended after it made them and before it sent their pid) among them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "content/reader/pool.hpp"
#include "content/reader_processes.hpp"
#include "content/sanitize.hpp"
#include "support/temp_dir.hpp"

namespace qs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::Child;
using test::children;

// The children that ended and are still not reaped after a while: readers and templates are
// reaped off a caller's path, within moments.
std::vector<pid_t> zombies_left() {
  std::vector<pid_t> found;
  for (const auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    found.clear();
    for (const Child& c : children()) {
      if (c.state == 'Z') found.push_back(c.pid);
    }
    if (found.empty()) break;
  }
  return found;
}

// The running template: a reader process with the template's one filter (a reader stacks a second
// before it reads). A reader killed by mistake in its first moments ends like any reader ended
// from outside.
pid_t running_template() {
  for (const Child& c : children()) {
    if (c.reader && c.state != 'Z' && c.filters == 1) return c.pid;
  }
  return 0;
}

// Each kill costs a template's start, a fifth of a second in the sanitizer build.
TEST(ReaderTemplate, KilledAgainAndAgainWhileCallsRunItLeavesNoZombie) {
  constexpr int kKills = 50;
  std::atomic<bool> killing{true};
  std::atomic<int> read{0};
  std::vector<std::thread> callers;
  for (int k = 0; k < 4; ++k) {
    callers.emplace_back([&] {
      while (killing) {
        try {
          if (html_to_text("<p>x</p>") == "x") ++read;
        } catch (const ReaderUnavailable&) {
          // Its template was killed on both tries.
        }
      }
    });
  }
  int kills = 0;
  pid_t last = 0;
  for (const auto until = Clock::now() + 300s; kills < kKills && Clock::now() < until;) {
    const pid_t t = running_template();
    if (t == 0 || t == last) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    // At some moment of its work: making readers for the calls, or not.
    std::this_thread::sleep_for(std::chrono::microseconds(kills % 7 * 500));
    if (::kill(t, SIGKILL) == 0) ++kills;
    last = t;
  }
  killing = false;
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(kills, kKills);
  EXPECT_GT(read, 0);

  // A killed template is reaped when the next reader is asked of it.
  EXPECT_EQ(html_to_text("<p>after</p>"), "after");
  EXPECT_EQ(zombies_left(), std::vector<pid_t>{});
}

// The moment a kill above seldom meets, every time: each template ends once it made a reader, before
// it sends the reader's pid.
TEST(ReaderTemplate, AReaderWhosePidNeverCameIsReapedToo) {
  const test::TempDir dir;
  set_reader_program_for_tests(test::test_reader(dir.path(), "unannounced"));
  // Each call asks four templates: two tries of the call, two of the pool for each.
  for (int k = 0; k < 2; ++k) EXPECT_THROW(html_to_text("<p>x</p>"), ReaderUnavailable);
  set_reader_program_for_tests({});
  EXPECT_EQ(html_to_text("<p>after</p>"), "after");
  EXPECT_EQ(zombies_left(), std::vector<pid_t>{});
}

}  // namespace
}  // namespace qs
