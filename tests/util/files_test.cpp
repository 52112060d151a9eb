#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

TEST(WriteFileAtomic, CreatesMissingDirectoriesAndLeavesNoTemporary) {
  test::TempDir dir;
  auto dest = dir / "a" / "b" / "123.qsx";
  write_file_atomic(dest, std::string_view("hello"));
  EXPECT_EQ(read_file(dest), "hello");
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "123.tmp"));
  struct stat st {};
  ASSERT_EQ(stat(dest.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomic, TemporarySiblingReplacesTheExtension) {
  EXPECT_EQ(atomic_temp_path("/d/keys.json"), fs::path("/d/keys.tmp"));
  EXPECT_EQ(atomic_temp_path("/d/123.qsx"), fs::path("/d/123.tmp"));
  EXPECT_EQ(atomic_temp_path("/d/noext"), fs::path("/d/noext.tmp"));
}

TEST(WriteFileAtomic, ReplacesAnExistingFile) {
  test::TempDir dir;
  write_file_atomic(dir / "f.json", std::string_view("one"));
  write_file_atomic(dir / "f.json", std::string_view("two"));
  EXPECT_EQ(read_file(dir / "f.json"), "two");
}

TEST(ReadFile, MissingFileIsAnIoError) {
  test::TempDir dir;
  EXPECT_FALSE(read_file_if_exists(dir / "nope").has_value());
  EXPECT_THROW(read_file(dir / "nope"), AppError);
}

}  // namespace
}  // namespace qs
