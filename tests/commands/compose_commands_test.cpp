// Describing files offered for attaching: only files a draft may attach (dropped on a compose
// window, picked, or staged) are described, each by the path the page gave.
#include <gtest/gtest.h>

#include <filesystem>

#include "host_fixture.hpp"
#include "shell/window_events.hpp"
#include "util/files.hpp"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

class FileInfo : public HostTest {};

TEST_F(FileInfo, OnlyAttachableFilesInTheGivenOrder) {
  HeadlessHost& h = start();
  TempDir outside;
  write_file_atomic(outside / "dropped.txt", "hello");
  write_file_atomic(outside / "never offered.pdf", "%PDF");
  write_file_atomic(outside / "vanishes.txt", "x");
  fs::create_directories(outside / "folder");
  fs::create_directories(dir() / "staging" / "open" / "1-0");
  write_file_atomic(dir() / "staging" / "open" / "1-0" / "staged.bin", std::string(1000, 'x'));

  // Dropped on a compose window: the window-event handler allows them, as the shell reports drops.
  h.shell().run_on_loop([&] {
    handle_window_event(h.shell(), WindowEvent{WindowEvent::Kind::FilesDropped, "compose-0000000000", 0, false,
                                               {(outside / "dropped.txt").string(), (outside / "vanishes.txt").string(),
                                                (outside / "folder").string()}});
  });
  fs::remove(outside / "vanishes.txt");

  const std::string dropped_other_spelling = (outside / "folder" / ".." / "dropped.txt").string();
  nlohmann::json paths = {(dir() / "staging" / "open" / "1-0" / "staged.bin").string(),
                          (outside / "never offered.pdf").string(),
                          dropped_other_spelling,
                          (outside / "vanishes.txt").string(),
                          (outside / "folder").string(),
                          (dir() / "staging").string()};
  Answer a = h.call("file_info", nlohmann::json{{"paths", paths}}.dump(), "compose-0000000000");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(nlohmann::json::parse(a.json),
            nlohmann::json::parse(nlohmann::json::array({
                                      {{"path", paths[0]}, {"name", "staged.bin"}, {"size", 1000}},
                                      {{"path", dropped_other_spelling}, {"name", "dropped.txt"}, {"size", 5}},
                                  })
                                      .dump()));
  // Members in their fixed order.
  EXPECT_EQ(a.json.find("{\"path\":"), 1u);

  EXPECT_EQ(h.call("file_info", R"({"paths": []})"), (Answer{true, "[]"}));
}

TEST_F(FileInfo, DropsOnOtherWindowsAllowNothing) {
  HeadlessHost& h = start();
  TempDir outside;
  write_file_atomic(outside / "a.txt", "a");
  h.shell().run_on_loop([&] {
    handle_window_event(h.shell(),
                        WindowEvent{WindowEvent::Kind::FilesDropped, "main", 0, false, {(outside / "a.txt").string()}});
  });
  EXPECT_EQ(h.call("file_info", nlohmann::json{{"paths", {(outside / "a.txt").string()}}}.dump()),
            (Answer{true, "[]"}));
}

}  // namespace
}  // namespace qs::test
