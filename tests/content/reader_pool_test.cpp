// The reader processes, for real: markup that makes gumbo abort, work past the deadline or the
// memory ceiling, each the message's own failure: the call answers that it could not read, the
// program lives, and the next call on the same pool reads as before. A failure that is not the
// message's (no reader program, a reader of another build, a reader killed from outside, a program
// or a reader stopped for a while) is tried again on a fresh reader, and answers or throws.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "content/limits.hpp"
#include "content/mime.hpp"
#include "content/reader/client.hpp"
#include "content/reader/pool.hpp"
#include "content/reader_processes.hpp"
#include "content/render.hpp"
#include "content/texts.hpp"
#include "support/temp_dir.hpp"
#include "support/user_namespaces.hpp"

namespace qs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::reader_cpu;
using test::reader_pids;

// Whether the process `pid` is gone and reaped within a few seconds: no longer there, or another
// process's by now (readers come and go so fast that numbers are soon used again).
bool reaped(pid_t pid) {
  for (auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != ::getpid()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The reader at work on a call: the one whose processor time grows, look after look, by more than a
// reader's start costs (a reader made ahead starts while the call runs), while the others wait.
pid_t busy_reader(std::chrono::seconds within = std::chrono::seconds(60)) {
  constexpr long kWorkTicks = 10;  // 100 ms of processor time
  std::map<pid_t, long> before = reader_cpu();
  std::map<pid_t, long> grown;  // since each reader last stood still
  for (auto until = Clock::now() + within; Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::map<pid_t, long> now = reader_cpu();
    std::map<pid_t, long> still_growing;
    for (const auto& [pid, cpu] : now) {
      if (!before.contains(pid) || cpu == before[pid]) continue;
      const long total = grown[pid] + cpu - before[pid];
      if (total >= kWorkTicks) return pid;
      still_growing[pid] = total;
    }
    grown = std::move(still_growing);
    before = now;
  }
  return 0;
}

// Text with a paragraph now and then: long to read, small to hold. `megabytes` of it keep a reader
// busy for about a tenth of a second each in a release build.
std::string paragraphs(size_t megabytes) {
  std::string html;
  while (html.size() < (megabytes << 20)) html += "<p>" + std::string(2000, 'x');
  return html;
}

// Each test starts from the shipped limits and walls, and leaves them so.
class ReaderPool : public ::testing::Test {
 protected:
  void TearDown() override {
    set_reader_landlock_for_tests(true);
    set_reader_limits(default_reader_limits());
  }

  static std::chrono::milliseconds allowed(const ReaderLimits& limits) {
    return limits.deadline_fixed * content_limits::kReaderSlowdown;
  }

  // A call on the pool after a failure reads ordinary mail as before.
  static void expect_reads_on() {
    bool failed = false;
    EXPECT_EQ(html_to_text("<p>still <b>here</b></p>", SIZE_MAX, &failed), "still here");
    EXPECT_FALSE(failed);
  }
};

TEST_F(ReaderPool, MarkupThatEndsTheParserCostsOneReader) {
  const struct {
    const char* name;
    std::string html;
  } rows[] = {
      {"an end tag with a space closes no SVG", "<table><svg><desc></svg ><![CDATA[x]]>y"},
      {"an end tag with a slash closes no SVG", "<table><svg><desc></svg/><![CDATA[x]]>y"},
      {"an end tag with an attribute closes no SVG", "<table><svg><desc></svg x=1><![CDATA[x]]>y"},
      {"an empty end tag joins the next", "<table><math></></math><mi><![CDATA[x]]>y"},
      {"a cut tag glues a new one", "<table><<body>svg><desc><![CDATA[x]]>y"},
      {"raw text in a template", "<template><xmp><a b='</xmp><table><svg><desc><![CDATA[x]]>y"},
      {"plaintext after a template", "<template><style></template><plaintext></style><table><svg><desc><![CDATA[x]]>y"},
      {"a script escape", "<table><svg><desc><script><!--<script></script></svg></script><![CDATA[x]]>y"},
      {"main is no special element", "<table><x><main></x><svg></main><desc><![CDATA[x]]>y"},
  };
  const ReaderLimits limits = default_reader_limits();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bool failed = false;
    const auto start = Clock::now();
    const std::string text = html_to_text(row.html, SIZE_MAX, &failed);
    EXPECT_LT(Clock::now() - start, allowed(limits) + 1s);
    EXPECT_TRUE(failed);
    // Display shows the text of the linear reading, escaped.
    const std::string raw = "Subject: s\r\nContent-Type: text/html\r\n\r\n" + row.html;
    const std::optional<ParsedMessage> m = parse_message(raw);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->read_failure, ReadFailure::None);
    const RenderedBody body = render_body(*m, RenderMode::Display);
    EXPECT_EQ(body.html, "<div style=\"white-space:pre-wrap\">" + escape_html(text) + "</div>");
    expect_reads_on();
  }
}

// The calls below ask for a few bytes of text: the linear reading they fall back on stops there,
// so what they take is the reader's deadline, not the fallback.
TEST_F(ReaderPool, WorkPastTheDeadlineIsCutOff) {
  expect_reads_on();  // a reader ready first: a new one's start counts in a call's deadline
  ReaderLimits limits = default_reader_limits();
  limits.deadline_fixed = 100ms;
  limits.deadline_per_mib = 0ms;
  set_reader_limits(limits);
  std::string html;
  while (html.size() < (4u << 20)) html += "<b>x</b><i>y</i> ";
  bool failed = false;
  const auto start = Clock::now();
  html_to_text(html, 3, &failed);
  // Time the reader waited for a processor is given back to it, so a loaded machine may take longer.
  EXPECT_LT(Clock::now() - start, allowed(limits) + 10s);
  EXPECT_TRUE(failed);
  set_reader_limits(default_reader_limits());  // a reader's start alone may take 100 ms
  expect_reads_on();
}

// A message past the memory ceiling is still a message: its header section, read linearly.
TEST_F(ReaderPool, AMessagePastTheMemoryCeilingKeepsItsHeaders) {
  ReaderLimits limits = default_reader_limits();
  limits.memory = 32u << 20;
  set_reader_limits(limits);
  std::string raw =
      "From: Ann <ann@example.org>\r\nSubject: quarterly figures\r\nMessage-ID: <q1@example.org>\r\n"
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  while (raw.size() < (48u << 20)) raw += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2\r\n";
  const auto start = Clock::now();
  const std::optional<ParsedMessage> m = parse_message(raw);
  EXPECT_LT(Clock::now() - start, allowed(limits) + limits.deadline_per_mib * 48 + 1s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->read_failure, ReadFailure::Message);
  EXPECT_EQ(m->subject.value_or(""), "quarterly figures");
  EXPECT_EQ(m->message_id.value_or(""), "q1@example.org");
  EXPECT_TRUE(m->parts.empty());
  const RenderedBody body = render_body(*m, RenderMode::Display);
  EXPECT_NE(body.html.find("could not be read safely"), std::string::npos) << body.html;
  EXPECT_TRUE(body.attachments.empty());
  set_reader_limits(default_reader_limits());
  expect_reads_on();
}

TEST_F(ReaderPool, AReaderKilledFromOutsideIsTriedAgainAndLeavesNoZombie) {
  expect_reads_on();  // the template warmed up: the only process that runs is the call's reader
  ReaderLimits limits = default_reader_limits();
  limits.deadline_fixed = 600s;  // only the kill can end the first try
  set_reader_limits(limits);
  const std::string html = paragraphs(8);
  auto call = std::async(std::launch::async, [&] {
    bool failed = false;
    const std::string text = html_to_text(html, 3, &failed);
    return failed ? std::string("failed") : text;
  });
  const pid_t killed = busy_reader();
  ASSERT_NE(killed, 0);
  ::kill(killed, SIGKILL);
  ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(call.get(), "xxx");
  // The killed reader was reaped (off the caller's path).
  EXPECT_TRUE(reaped(killed));
  expect_reads_on();
}

// Another process stops the program, or the call's reader, for longer than the call's deadline, in
// the middle of the call, and continues it: the reader gets that time back.
TEST_F(ReaderPool, TimeStoppedIsNoWorkPastTheDeadline) {
  expect_reads_on();  // a reader made ahead: the call's work is only its reading
  ReaderLimits limits = default_reader_limits();
  limits.deadline_fixed = 1500ms;
  limits.deadline_per_mib = 0ms;
  set_reader_limits(limits);
  const std::string html = paragraphs(4);
  for (const bool program : {true, false}) {
    SCOPED_TRACE(program ? "the program stopped" : "the reader stopped");
    auto call = std::async(std::launch::async, [&] {
      bool failed = false;
      const std::string text = html_to_text(html, 3, &failed);
      return failed ? std::string("failed") : text;
    });
    const pid_t reader = busy_reader();
    ASSERT_NE(reader, 0);
    const std::string target = std::to_string(program ? ::getpid() : reader);
    const std::string script = "kill -STOP " + target + "; sleep 2.5; kill -CONT " + target;
    const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    pid_t helper = 0;
    ASSERT_EQ(::posix_spawn(&helper, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(call.get(), "xxx");
  }
}

TEST_F(ReaderPool, AReaderReadsOneMessage) {
  expect_reads_on();  // the template warmed up: the only process that runs is a call's reader
  // The reader at work on each of two calls, one after the other, on one thread.
  const std::string html = paragraphs(4);
  auto two_calls = [&](bool one_scope) {
    return std::async(std::launch::async, [&, one_scope] {
      std::optional<ReadingMessage> scope;
      std::vector<pid_t> pids;
      for (int k = 0; k < 2; ++k) {
        if (!one_scope || k == 0) scope.emplace("message " + std::to_string(k));
        auto seen = std::async(std::launch::async, [] { return busy_reader(); });
        EXPECT_EQ(html_to_text(html, 3), "xxx");
        pids.push_back(seen.get());
        if (!one_scope) scope.reset();
      }
      scope.reset();
      return pids;
    });
  };
  const std::vector<pid_t> apart = two_calls(false).get();
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_NE(apart[0], 0);
  EXPECT_NE(apart[0], apart[1]);
  const std::vector<pid_t> together = two_calls(true).get();
  ASSERT_EQ(together.size(), 2u);
  EXPECT_NE(together[0], 0);
  EXPECT_EQ(together[0], together[1]);
  // Once their message is read, its readers are ended (and reaped off the caller's path).
  for (pid_t p : {apart[0], apart[1], together[0]}) EXPECT_TRUE(reaped(p)) << p;
}

// No reader can be had, for a cause that is not the message's: the call throws the cause for the
// user, and reads again once the cause is gone. A reader program that says no build, or another,
// is of another build (one from before the build was said among them); one of this build that then
// fails to start says how it ended.
TEST_F(ReaderPool, NoReaderToBeHadThrowsItsCause) {
  const test::TempDir dir;
  const std::string reader =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "quillstork-reader").string();
  const auto script = [&](const char* name, const std::string& body) {
    const std::filesystem::path path = dir.path() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  };
  const std::string another_build = std::string(content_texts::kReaderOfAnotherBuild);
  const struct {
    const char* name;
    std::filesystem::path program;
    std::string cause;
  } rows[] = {
      {"no reader beside the program", dir.path() / "quillstork-reader",
       std::string(content_texts::kReaderNotStarted) + "No such file or directory"},
      {"a reader of another build", script("other-build", "exec " + reader + " \"$@\" build=another"), another_build},
      {"a reader that ends without a word", script("silent", "exit 1"), another_build},
      {"a first frame that is no build", script("no-build", "printf '\\003\\000\\000\\000abc' >&0; exit 1"),
       another_build},
      {"a frame longer than an announcement", script("long-frame", "printf '\\377\\377\\000\\000' >&0; exit 1"),
       another_build},
      {"this build, failing to start", script("bad-allowance", "exec " + reader + " lots \"$2\""),
       std::string(content_texts::kReaderNotStarted) + "it exited with status 1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    set_reader_program_for_tests(row.program);
    try {
      html_to_text("<p>text</p>");
      ADD_FAILURE() << "no ReaderUnavailable";
    } catch (const ReaderUnavailable& e) {
      EXPECT_EQ(std::string(e.what()), row.cause);
    }
    set_reader_program_for_tests({});
    expect_reads_on();
  }
}

TEST_F(ReaderPool, AReaderHoldsOnlyItsChannelAndNothingOfTheEnvironment) {
  ::setenv("QS_TEST_SECRET", "do-not-pass", 1);
  // The reader of this message lives until the look is done, as do the template and a reader made
  // ahead.
  ReadingMessage message("a message");
  expect_reads_on();
  const auto running = [](pid_t p) {
    const std::vector<pid_t> now = reader_pids();
    return std::find(now.begin(), now.end(), p) != now.end();
  };
  int looked_at = 0;
  for (pid_t p : reader_pids()) {
    const std::string dir = "/proc/" + std::to_string(p);
    std::ifstream environ(dir + "/environ");
    std::stringstream env;
    env << environ.rdbuf();
    // A reader being made holds the template's channel and its own for a moment, before it reads.
    std::vector<std::string> fds;
    for (auto until = Clock::now() + 10s; Clock::now() < until; std::this_thread::sleep_for(10ms)) {
      fds.clear();
      std::error_code gone;
      for (const auto& fd : std::filesystem::directory_iterator(dir + "/fd", gone)) fds.push_back(fd.path().filename());
      if (fds.size() == 1) break;
    }
    std::ifstream limits(dir + "/limits");
    std::string line;
    bool core_limited = false;
    while (std::getline(limits, line)) {
      if (line.starts_with("Max core file size")) core_limited = line.find(" 0 ") != std::string::npos;
    }
    // Any other reader may end at any step of the look (one of an earlier call, ended off its
    // caller's path): what was read of one that is gone by now says nothing.
    if (!running(p)) continue;
    ++looked_at;
    EXPECT_EQ(env.str(), "");
    EXPECT_EQ(fds, std::vector<std::string>{"0"});
    EXPECT_TRUE(core_limited);
  }
  EXPECT_GE(looked_at, 2) << "the template and the message's reader";
  ::unsetenv("QS_TEST_SECRET");
}

// Mail in charsets whose iconv modules the reader first loads behind its walls.
constexpr const char* kCharsetMail =
    "From: a@example.com\r\nSubject: =?ISO-2022-JP?B?GyRCN29MPiROJUYlOSVIGyhC?=\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"s\"\r\n\r\n"
    "--s\r\nContent-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "\xf0\xd2\xc9\xd7\xc5\xd4\r\n"
    "--s\r\nContent-Type: text/plain; charset=shift_jis\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd\r\n"
    "--s\r\nContent-Type: text/plain; charset=gb18030\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
    "\xc4\xe3\xba\xc3\r\n--s--\r\n";

// Landlock may be missing from the kernel: the other walls keep the program's /proc entries and the
// user's files out of reach without it, and the reader still reads.
TEST_F(ReaderPool, TheLockdownRefusesFromInsideAReaderWithAndWithoutLandlock) {
  // A descriptor of this process and a file in the home folder that a subverted reader would like.
  const int descriptor = ::open("/proc/self/exe", O_RDONLY);
  ASSERT_GE(descriptor, 0);
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::string personal = std::string(home) + "/quillstork-pool-" + std::to_string(::getpid()) + ".txt";
  std::ofstream(personal) << "a file of the user's";
  const bool namespaces = test::user_namespaces_allowed(::getuid());

  for (const bool landlock : {true, false}) {
    SCOPED_TRACE(landlock ? "with Landlock" : "without Landlock");
    set_reader_landlock_for_tests(landlock);
    // A reader puts up its walls when it starts; a new ceiling makes the pool start new readers.
    ReaderLimits limits = default_reader_limits();
    limits.memory += landlock ? 0 : 1 << 20;
    set_reader_limits(limits);

    const std::optional<reader_lockdown::ProbeResult> probe = probe_reader_lockdown(::getpid(), descriptor, personal);
    ASSERT_TRUE(probe);
    EXPECT_TRUE(probe->socket_refused);
    EXPECT_TRUE(probe->file_create_refused);
    EXPECT_TRUE(probe->process_refused);
    EXPECT_TRUE(probe->thread_refused);
    EXPECT_TRUE(probe->out_of_band_refused);
    EXPECT_TRUE(probe->pi_futex_refused);
    EXPECT_TRUE(probe->other_affinity_refused);
    // Without Landlock the private root hides both, where the kernel gives a namespace.
    if (landlock || namespaces) {
      EXPECT_TRUE(probe->parent_descriptor_refused);
      EXPECT_TRUE(probe->parent_proc_refused);
      EXPECT_TRUE(probe->named_file_refused);
    }

    const std::optional<ParsedMessage> parsed = parse_message(kCharsetMail);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->read_failure, ReadFailure::None);
    EXPECT_EQ(parsed->subject, "件名のテスト");
    std::vector<std::string> texts;
    for (std::size_t i : parsed->text_body) {
      const std::string& text = parsed->parts[i].text;
      texts.push_back(text.substr(0, text.find_first_of("\r\n")));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Привет", "こんにちは", "你好"}));
    expect_reads_on();
  }
  ::close(descriptor);
  std::filesystem::remove(personal);
}

TEST_F(ReaderPool, CallsOfManyThreadsAtOnceAllRead) {
  std::vector<std::future<std::string>> calls;
  for (int k = 0; k < 24; ++k) {
    calls.push_back(
        std::async(std::launch::async, [k] { return html_to_text("<p>call " + std::to_string(k) + "</p>"); }));
  }
  for (int k = 0; k < 24; ++k) EXPECT_EQ(calls[k].get(), "call " + std::to_string(k));
  // Besides the readers at work: the template, and a reader made ahead.
  EXPECT_LE(reader_pids().size(), default_reader_limits().readers + 2);
}

}  // namespace
}  // namespace qs
