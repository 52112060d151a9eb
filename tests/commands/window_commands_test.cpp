// The window commands through the headless host: labels, page URLs, titles and sizes of the windows
// they build, the shell's build error as the answer, closing by label and quitting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "host_fixture.hpp"
#include "util/json_write.hpp"

namespace qs::test {
namespace {

class WindowCommands : public HostTest {};

// The newest window whose label starts with `prefix`.
WindowRecord newest(HeadlessShell& shell, std::string_view prefix) {
  auto all = shell.windows();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (it->spec.label.rfind(prefix, 0) == 0) return *it;
  ADD_FAILURE() << "no window " << prefix;
  return {};
}

TEST_F(WindowCommands, StartBuildsTheMainWindowAndTray) {
  HeadlessHost& h = start();
  auto main = h.shell().window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->spec.url, "index.html");
  EXPECT_EQ(main->title, "Quillstork");
  EXPECT_EQ(std::pair(main->spec.width, main->spec.height), std::pair(1340, 880));
  EXPECT_EQ(main->spec.min_size, (std::pair{920, 560}));
  EXPECT_TRUE(main->spec.centred);
  EXPECT_FALSE(main->spec.file_drop);
  EXPECT_TRUE(h.shell().tray_built());
  EXPECT_EQ(h.shell().open_labels(), std::vector<std::string>{"main"});
}

TEST_F(WindowCommands, MessageWindowsAreNewEachTime) {
  HeadlessHost& h = start();
  const std::regex label_form("message-[0-9a-f]{8}-[0-9a-f]");
  std::set<std::string> labels;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(h.call("open_message_window", R"({"id": 7})"), (Answer{true, "null"}));
    WindowRecord w = newest(h.shell(), "message-");
    EXPECT_TRUE(std::regex_match(w.spec.label, label_form)) << w.spec.label;
    EXPECT_EQ(w.spec.url, "index.html?view=message&id=7");
    EXPECT_EQ(w.title, "Quillstork");
    EXPECT_EQ(std::pair(w.spec.width, w.spec.height), std::pair(860, 760));
    EXPECT_EQ(w.spec.min_size, (std::pair{480, 360}));
    EXPECT_TRUE(w.spec.resizable);
    EXPECT_TRUE(w.spec.file_drop);
    EXPECT_EQ(w.spec.opener, "main");
    EXPECT_FALSE(w.spec.holds_keys);
    labels.insert(w.spec.label);
  }
  EXPECT_EQ(labels.size(), 2u);

  ASSERT_EQ(h.call("open_message_window", R"({"id": -3})"), (Answer{true, "null"}));
  EXPECT_EQ(newest(h.shell(), "message-").spec.url, "index.html?view=message&id=-3");
}

TEST_F(WindowCommands, ComposeUrls) {
  HeadlessHost& h = start();
  struct Case {
    const char* args;
    const char* url;
  } cases[] = {
      {R"({"mode": "new"})", "index.html?view=compose&mode=new"},
      {R"({"mode": "new", "id": null, "accountId": null, "to": null, "stash": null})",
       "index.html?view=compose&mode=new"},
      {R"({"mode": "reply", "id": 42, "accountId": 3})", "index.html?view=compose&mode=reply&id=42&account=3"},
      {R"({"mode": "new", "to": "Ann Lee <ann.lee@example.org>"})",
       "index.html?view=compose&mode=new&to=Ann%20Lee%20%3Cann.lee@example.org%3E"},
      {R"({"mode": "stash", "stash": "0f3a"})", "index.html?view=compose&mode=stash&stash=0f3a"},
      {R"({"mode": "a+b&c=é", "accountId": -1})", "index.html?view=compose&mode=a%2Bb%26c%3D%C3%A9&account=-1"},
      {R"({"mode": "forward", "id": 9, "accountId": 2, "to": "x_y-z.~@q", "stash": "k k"})",
       "index.html?view=compose&mode=forward&id=9&account=2&to=x_y-z.~@q&stash=k%20k"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(h.call("open_compose", c.args), (Answer{true, "null"})) << c.args;
    WindowRecord w = newest(h.shell(), "compose-");
    EXPECT_EQ(w.spec.url, c.url) << c.args;
    EXPECT_EQ(w.spec.label.size(), 18u);
    EXPECT_EQ(w.title, "New message - Quillstork");
    EXPECT_EQ(std::pair(w.spec.width, w.spec.height), std::pair(800, 740));
    EXPECT_EQ(w.spec.min_size, (std::pair{540, 440}));
    EXPECT_EQ(w.spec.opener, "main");
    EXPECT_TRUE(w.spec.holds_keys);
  }
}

TEST_F(WindowCommands, DebugPortReachesEveryNewWindow) {
  ::setenv("QUILLSTORK_DEBUG_PORT", "+9222", 1);
  HeadlessHost& h = start();
  ASSERT_EQ(h.call("open_message_window", R"({"id": 1})"), (Answer{true, "null"}));
  ::unsetenv("QUILLSTORK_DEBUG_PORT");
  auto args = newest(h.shell(), "message-").spec.browser_args;
  ASSERT_TRUE(args);
  EXPECT_NE(args->find("--remote-debugging-port=9222"), std::string::npos) << *args;
  EXPECT_TRUE(h.shell().window("main")->spec.browser_args);
}

TEST_F(WindowCommands, BuildErrorIsTheAnswer) {
  HeadlessHost& h = start();
  h.shell().fail_window_builds("cannot create a window now");
  EXPECT_EQ(h.call("open_message_window", R"({"id": 1})"),
            (Answer{false, json::json_string("cannot create a window now")}));
  EXPECT_EQ(h.call("open_compose", R"({"mode": "new"})"),
            (Answer{false, json::json_string("cannot create a window now")}));
  h.shell().fail_window_builds(std::nullopt);
  EXPECT_EQ(h.shell().open_labels(), std::vector<std::string>{"main"});
}

TEST_F(WindowCommands, CloseWindowDestroysByLabel) {
  HeadlessHost& h = start();
  ASSERT_EQ(h.call("open_compose", R"({"mode": "new"})"), (Answer{true, "null"}));
  std::string label = newest(h.shell(), "compose-").spec.label;
  h.shell().watch_close(label);  // a page holding back close requests is not asked: destroy is final

  EXPECT_EQ(h.call("close_window", R"({"label": "no-such-window"})"), (Answer{true, "null"}));
  EXPECT_EQ(h.call("close_window", nlohmann::json{{"label", label}}.dump()), (Answer{true, "null"}));
  auto w = h.shell().window(label);
  EXPECT_FALSE(w->open);
  EXPECT_EQ(w->ops, std::vector<std::string>{"destroy"});
  EXPECT_EQ(h.shell().open_labels(), std::vector<std::string>{"main"});
}

TEST_F(WindowCommands, QuitAppAsksForExitCodeZeroFromAnyWindow) {
  HeadlessHost& h = start(/*run_setup=*/false);
  EXPECT_EQ(h.call("quit_app", "{}", "unlock"), (Answer{true, "null"}));
  EXPECT_EQ(h.shell().exit_code(), 0);
}

}  // namespace
}  // namespace qs::test
