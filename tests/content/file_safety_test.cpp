// Attachment file safety: names, MIME types, the downloaded-file mark and dangerous types.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <fstream>
#include <string>

#include "content/file_safety.hpp"
#include "support/temp_dir.hpp"

namespace qs {
namespace {

std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) out += unit;
  return out;
}

TEST(SanitizeFileName, Rows) {
  const std::string letters200 = repeat("a", 200);
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", "attachment"},
      {"only spaces", "   ", "attachment"},
      {"only dots", "...", "attachment"},
      {"dot and dot-dot", "..", "attachment"},
      {"200 letters keep 150", letters200, repeat("a", 150)},
      {"extension past 150 is lost", repeat("b", 150) + ".pdf", repeat("b", 150)},
      {"CON", "CON", "_CON"},
      {"con.txt", "con.txt", "_con.txt"},
      {"Com1.pdf", "Com1.pdf", "_Com1.pdf"},
      {"LPT0", "LPT0", "_LPT0"},
      {"nul with spaces before its dot", "nul  .tar.gz", "_nul  .tar.gz"},
      {"COM10 is not reserved", "COM10", "COM10"},
      {"CONSOLE.txt is not reserved", "CONSOLE.txt", "CONSOLE.txt"},
      {"a.con is not reserved", "a.con", "a.con"},
      {"trailing dots and spaces", "report.pdf. . .", "report.pdf"},
      {"leading dot kept", ".profile", ".profile"},
      {"forbidden characters", "a\\b/c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"path traversal", "../../etc/passwd", ".._.._etc_passwd"},
      {"right-to-left override",
       "invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoice_fdp.exe"},
      {"bidi isolates and marks",
       "a\xE2\x81\xA6"
       "b\xE2\x80\x8F"
       "c",
       "a_b_c"},
      {"tab and controls",
       "a\tb\x01"
       "c\x7F"
       "d\xC2\x85"
       "e",
       "a_b_c_d_e"},
      {"NUL", std::string("a\0b", 3), "a_b"},
      {"unicode white space trimmed", "\xE3\x80\x80 na\xC3\xAFve.txt\xC2\xA0", "na\xC3\xAFve.txt"},
      {"invalid UTF-8", "a\xFF.txt", "a\xEF\xBF\xBD.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.name;
}

TEST(SanitizeFileName, CapsAtTheLinuxNameLimitKeepingTheExtension) {
  // 140 three-byte characters and ".pdf": within 150 characters, but 424 bytes.
  const std::string cjk = repeat("\xE6\xBC\xA2", 140);
  const std::string capped = sanitize_file_name(cjk + ".pdf");
  EXPECT_LE(capped.size(), 255u);
  EXPECT_EQ(capped, repeat("\xE6\xBC\xA2", 83) + ".pdf");  // 249 + 4 bytes; an 84th would not fit

  const std::string four_byte = sanitize_file_name(repeat("\xF0\x9F\x98\x80", 100));
  EXPECT_EQ(four_byte, repeat("\xF0\x9F\x98\x80", 63));  // 252 bytes, cut between characters

  // An "extension" longer than any real one is cut like the rest of the name.
  const std::string long_tail = sanitize_file_name("a." + repeat("\xC3\xA9", 140));
  EXPECT_LE(long_tail.size(), 255u);
  EXPECT_TRUE(long_tail.starts_with("a."));
}

TEST(GuessMimeType, Rows) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"photo.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"archive.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {"png", "image/png"},
      {"trailing.", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"x.svg", "image/svg+xml"},
      {"Report.Docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"invite.ics", "text/calendar"},
      {"mail.eml", "message/rfc822"},
      {"notes.md", "text/plain"},
      {"data.csv", "text/csv"},
  };
  for (const Case& c : cases) EXPECT_EQ(guess_mime_type(c.name), c.type) << c.name;
}

TEST(DangerousExtensions, Rows) {
  struct Case {
    const char* name;
    bool dangerous;
  } cases[] = {
      {"invoice.pdf.exe", true},     {"RUN.EXE", true},       {"setup.msi", true},
      {"a.settingcontent-ms", true}, {"tool.AppImage", true}, {"launcher.desktop", true},
      {"install.sh", true},          {"pkg.deb", true},       {"script.bash", true},
      {"app.flatpakref", true},      {"exe", false},          {"report.pdf", false},
      {"a.exe.txt", false},          {"trailing.", false},    {"archive.tar.gz", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_dangerous_extension(c.name), c.dangerous) << c.name;
}

TEST(WriteZoneIdentifier, MarksTheFileAndClearsExecBits) {
  test::TempDir dir;
  const auto file = dir / "run.sh";
  std::ofstream(file) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(file.c_str(), 0755), 0);

  write_zone_identifier(file);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  char value[128] = {};
  const ssize_t n = ::getxattr(file.c_str(), kDownloadMarkAttribute, value, sizeof value);
  if (n < 0 && errno == ENOTSUP) GTEST_SKIP() << "the temporary file system has no user attributes";
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string_view(value, static_cast<size_t>(n)), kDownloadMarkValue);
}

TEST(WriteZoneIdentifier, IgnoresErrors) {
  test::TempDir dir;
  write_zone_identifier(dir / "missing" / "file.txt");  // must neither throw nor crash
  SUCCEED();
}

}  // namespace
}  // namespace qs
