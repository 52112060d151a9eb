// The GIO opener against desktop entries of the test's own (in the private XDG_DATA_HOME that
// with_keyring.sh sets): the default program of a type or scheme receives the file or the link as
// one argument, exactly as given, with no shell in between. And which files count as programs.
#include "platform/opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

class GioOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* data_home = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data_home, nullptr) << "run under with_keyring.sh";
    const fs::path apps = fs::path(data_home) / "applications";
    fs::create_directories(apps);
    const fs::path recorder = scratch_ / "recorder.sh";
    write_file_plain(recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                   (scratch_ / "args").string() + "'; done\n");
    ::chmod(recorder.c_str(), 0700);
    write_file_plain(apps / "qs-test-viewer.desktop",
                     "[Desktop Entry]\nType=Application\nName=Viewer\nNoDisplay=true\nExec=" + recorder.string() +
                         " %f\nMimeType=application/pdf;\n");
    write_file_plain(apps / "qs-test-browser.desktop",
                     "[Desktop Entry]\nType=Application\nName=Browser\nNoDisplay=true\nExec=" + recorder.string() +
                         " %u\nMimeType=x-scheme-handler/https;\n");
    write_file_plain(apps / "mimeapps.list",
                     "[Default Applications]\napplication/pdf=qs-test-viewer.desktop\n"
                     "x-scheme-handler/https=qs-test-browser.desktop\n");
  }

  // The arguments the handler received, once it has written `count` of them (within `tries` x 20 ms).
  std::vector<std::string> received(std::size_t count, int tries = 500) {
    for (int i = 0; i < tries; ++i) {
      if (auto text = read_file_if_exists(scratch_ / "args")) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1)
          lines.push_back(text->substr(start, nl - start));
        if (lines.size() >= count) return lines;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return {};
  }

  TempDir scratch_;
};

TEST_F(GioOpenerTest, TheDefaultProgramGetsTheFileAndTheLinkUnchanged) {
  // Shell syntax in the name and the link would run commands if a shell ever saw them.
  const fs::path file = scratch_ / "it's $(touch pwned) & co.pdf";
  write_file_plain(file, "%PDF-1.4\n");
  const std::string link = "https://example.org/?q=$(touch pwned)&x='y'";
  installed_opener()->open_file(file);
  ASSERT_EQ(received(1), std::vector<std::string>{file.string()});
  installed_opener()->open_link(link);
  EXPECT_EQ(received(2), (std::vector<std::string>{file.string(), link}));
  EXPECT_FALSE(fs::exists(scratch_ / "pwned"));
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(GioOpenerTest, NoProgramForTheTypeIsTheOpenersError) {
  const fs::path file = scratch_ / "data.qs-unknown-type";
  write_file_plain(file, std::string("\x01\x02\x03", 3));
  try {
    installed_opener()->open_file(file);
    ADD_FAILURE() << "opened";
  } catch (const AppError& e) {
    EXPECT_NE(std::string(e.what()), "");
  }
  EXPECT_TRUE(received(1, 50).empty());
}

TEST(ProgramFiles, DesktopEntriesAndExecutablesByNameOrContent) {
  TempDir dir;
  const std::string elf = std::string(
                              "\x7f"
                              "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0",
                              20) +
                          std::string(64, '\0');
  struct Case {
    const char* name;
    const char* file;
    std::string bytes;
    bool program;
  } cases[] = {
      {"pdf", "a.pdf", "%PDF-1.4\n", false},
      {"text", "notes.txt", "just words\n", false},
      {"no extension, text", "README", "just words\n", false},
      {"picture", "photo.png", "\x89PNG\r\n\x1a\n", false},
      {"empty", "empty.txt", "", false},
      {"desktop entry by name", "x.desktop", "[Desktop Entry]\nType=Application\nExec=true\n", true},
      {"desktop entry by content", "invoice", "[Desktop Entry]\nType=Application\nExec=true\n", true},
      {"elf by content", "scan.pdf", elf, true},
      {"elf without a name", "tool", elf, true},
      {"shell script by name", "run.sh", "echo\n", true},
      {"shell script by content", "notes.txt", "#!/bin/sh\necho\n", true},
      {"python script by name", "x.py", "print(1)\n", true},
  };
  for (const Case& c : cases) {
    const fs::path p = dir.path() / c.name / c.file;
    fs::create_directories(p.parent_path());
    write_file_plain(p, c.bytes);
    EXPECT_EQ(is_program_file(p), c.program) << c.name;
  }
  EXPECT_TRUE(is_program_file(dir.path() / "missing"));
}

}  // namespace
}  // namespace qs::test
