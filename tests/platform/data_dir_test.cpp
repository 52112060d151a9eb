#include "platform/data_dir.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace qs {
namespace {

constexpr std::array<const char*, 4> kVars = {"QUILLSTORK_DATA_DIR", "LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};

// Gives the four variables the case's values for one scope and restores them afterwards.
class Env {
 public:
  explicit Env(const std::array<const char*, 4>& values) {
    for (size_t i = 0; i < kVars.size(); ++i) {
      if (const char* old = ::getenv(kVars[i])) saved_[i] = old;
      if (values[i]) {
        ::setenv(kVars[i], values[i], 1);
      } else {
        ::unsetenv(kVars[i]);
      }
    }
  }
  ~Env() {
    for (size_t i = 0; i < kVars.size(); ++i) {
      if (saved_[i]) {
        ::setenv(kVars[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kVars[i]);
      }
    }
  }

 private:
  std::array<std::optional<std::string>, 4> saved_;
};

TEST(DataDir, FirstUsableVariableWins) {
  const char* bad = "/bad-\xff";
  struct Case {
    const char* name;
    std::array<const char*, 4> env;  // QUILLSTORK_DATA_DIR, LOCALAPPDATA, XDG_DATA_HOME, HOME
    std::string dir;
    bool from_environment;
  } cases[] = {
      {"override used unchanged", {"/srv/qs data", "/l", "/x", "/h"}, "/srv/qs data", true},
      {"empty override counts as set", {"", "/l", "/x", "/h"}, "", true},
      {"override not UTF-8 is ignored", {bad, nullptr, "/x", "/h"}, "/x/Quillstork", false},
      {"LOCALAPPDATA first", {nullptr, "/l", "/x", "/h"}, "/l/Quillstork", false},
      {"then XDG_DATA_HOME", {nullptr, nullptr, "/x", "/h"}, "/x/Quillstork", false},
      {"XDG_DATA_HOME not UTF-8 is skipped", {nullptr, nullptr, bad, "/h"}, "/h/Quillstork", false},
      {"then HOME", {nullptr, nullptr, nullptr, "/h"}, "/h/Quillstork", false},
      {"none at all", {nullptr, nullptr, nullptr, nullptr}, "./Quillstork", false},
  };
  for (const Case& c : cases) {
    Env env(c.env);
    EXPECT_EQ(app_data_dir().string(), c.dir) << c.name;
    EXPECT_EQ(data_dir_from_environment(), c.from_environment) << c.name;
  }
}

using test::TempDir;

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 01000;
}

TEST(DataDir, IsMadePrivateNewOrOld) {
  TempDir t;
  ::chmod(t.path().c_str(), 0755);
  struct Case {
    const char* name;
    unsigned before;  // 0: does not exist yet
    unsigned after;
  };
  const Case cases[] = {
      {"new", 0, 0700},
      {"open to everyone", 0777, 0700},
      {"readable by the group", 0750, 0700},
      {"private already", 0700, 0700},
      {"owner may only read it", 0555, 0500},
  };
  for (const Case& c : cases) {
    const std::filesystem::path dir = t / c.name / "Quillstork";
    std::filesystem::create_directories(dir.parent_path());
    ::chmod(dir.parent_path().c_str(), 0755);
    if (c.before) {
      ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(dir.c_str(), c.before), 0);
    }
    create_data_dir(dir);
    EXPECT_EQ(mode_of(dir), c.after) << c.name;
    EXPECT_EQ(mode_of(dir.parent_path()), 0755u) << c.name << ": an existing parent is left alone";
    ::chmod(dir.c_str(), 0700);
  }
  create_data_dir(t / "new parent" / "Quillstork");
  EXPECT_EQ(mode_of(t / "new parent"), 0700u);
  EXPECT_EQ(mode_of(t.path()), 0755u);
}

}  // namespace
}  // namespace qs
