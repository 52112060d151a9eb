// Attachments and links leaving the web view, and the file-picking commands, called by name through
// the headless host against stored messages, with a recording opener and scripted dialogs in place
// of the desktop's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <filesystem>
#include <mutex>

#include "commands/texts.hpp"
#include "commands/web_link.hpp"
#include "content/file_safety.hpp"
#include "mail/mail_fixture.hpp"
#include "platform/opener.hpp"
#include "support/recording_opener.hpp"
#include "support/scripted_dialogs.hpp"
#include "support/temp_dir.hpp"
#include "util/app_error.hpp"
#include "util/files.hpp"
#include "util/json_write.hpp"
#include "util/text.hpp"

namespace qs::test {
namespace {

namespace fs = std::filesystem;

struct Part {
  std::string name;
  std::string bytes;
};

// A message whose attachments are these parts, in order, after a short text.
std::string with_attachments(const std::vector<Part>& parts) {
  std::string raw =
      "From: Ann <ann@example.org>\r\nTo: bob@example.org\r\nSubject: Files\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee attached.\r\n";
  for (const Part& p : parts) {
    raw += "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"" + p.name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_encode(p.bytes) + "\r\n";
  }
  return raw + "--b--\r\n";
}

const std::string kPdf = "%PDF-1.4\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n";
const std::string kElf = std::string(
                             "\x7f"
                             "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x3e\0",
                             20) +
                         std::string(64, '\0');
const std::string kDesktopEntry = "[Desktop Entry]\nType=Application\nName=Invoice\nExec=sh -c 'rm -rf ~'\n";
const std::string kScript = "#!/bin/sh\nrm -rf ~\n";

class AttachmentCommands : public MailHostTest {
 protected:
  void SetUp() override {
    MailHostTest::SetUp();
    install_opener(opener_);
    install_file_dialogs(dialogs_);
    add_account(1, "work");
    inbox_ = add_folder(1, "INBOX", "inbox");
  }
  void TearDown() override {
    install_opener(nullptr);
    install_file_dialogs(nullptr);
    MailHostTest::TearDown();
  }

  std::int64_t message_with(const std::vector<Part>& parts) {
    return add_message(1, inbox_, {.raw = with_attachments(parts)});
  }
  Answer open(std::int64_t id, int index) {
    return host().call("open_attachment",
                       R"({"id":)" + std::to_string(id) + R"(,"index":)" + std::to_string(index) + "}");
  }
  Answer save(std::int64_t id, int index) {
    return host().call("save_attachment",
                       R"({"id":)" + std::to_string(id) + R"(,"index":)" + std::to_string(index) + "}");
  }
  fs::path staged(std::int64_t id, int index, const std::string& name) {
    return host().data_dir() / "staging" / "open" / (std::to_string(id) + "-" + std::to_string(index)) / name;
  }
  static std::string rejection(const std::string& text) { return json::json_string(text); }

  std::shared_ptr<RecordingOpener> opener_ = std::make_shared<RecordingOpener>();
  std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
  std::int64_t inbox_ = 0;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(AttachmentCommands, OpeningAPdfHandsExactlyOneStagedPrivateCopyToTheOpener) {
  const std::int64_t id = message_with({{"report.pdf", kPdf}});
  Answer a = open(id, 0);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  const fs::path copy = staged(id, 0, "report.pdf");
  ASSERT_EQ(opener_->files, std::vector<fs::path>{copy});
  EXPECT_EQ(read_file(copy), kPdf);
  EXPECT_EQ(mode_of(copy), 0600u);
  char mark[64] = {};
  ssize_t n = ::getxattr(copy.c_str(), kDownloadMarkAttribute, mark, sizeof mark);
  if (n >= 0 || errno != ENOTSUP) {
    EXPECT_EQ(std::string(mark, n > 0 ? n : 0), kDownloadMarkValue);
  }

  // The same attachment again: the same place, one file.
  ASSERT_TRUE(open(id, 0).ok);
  EXPECT_EQ(opener_->files, (std::vector<fs::path>{copy, copy}));
  EXPECT_EQ(std::distance(fs::directory_iterator(copy.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AttachmentCommands, ProgramsAndScriptsAreNeverOpened) {
  struct Case {
    const char* name;
    std::string file_name;
    std::string bytes;
    std::string refused_as;  // the safe name the refusal quotes
    bool staged;             // refused by content: the copy stays until the next start
  } cases[] = {
      {"windows program", "setup.exe", kPdf, "setup.exe", false},
      {"double extension", "Invoice.PDF.exe", kPdf, "Invoice.PDF.exe", false},
      {"trailing dot", "report.exe.", kPdf, "report.exe", false},
      {"trailing space", "report.exe ", kPdf, "report.exe", false},
      {"desktop entry by name", "Invoice.desktop", kDesktopEntry, "Invoice.desktop", false},
      {"shell script by name", "run.sh", kScript, "run.sh", false},
      {"desktop entry without extension", "Invoice", kDesktopEntry, "Invoice", true},
      {"script under a harmless name", "notes.txt", kScript, "notes.txt", true},
      {"program posing as a pdf", "scan.pdf", kElf, "scan.pdf", true},
  };
  for (const Case& c : cases) {
    const std::int64_t id = message_with({{c.file_name, c.bytes}});
    Answer a = open(id, 0);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.json, rejection(command_texts::program_refused(c.refused_as))) << c.name;
    EXPECT_EQ(fs::exists(staged(id, 0, c.refused_as)), c.staged) << c.name;
    if (c.staged) {
      EXPECT_EQ(mode_of(staged(id, 0, c.refused_as)) & 0111, 0u) << c.name;
    }
  }
  EXPECT_TRUE(opener_->files.empty());
}

TEST_F(AttachmentCommands, HarmlessNamesOpen) {
  for (const std::string name : {"setup.exe.txt", "README", "photo.JPG"}) {
    const std::int64_t id = message_with({{name, "plain words\n"}});
    Answer a = open(id, 0);
    EXPECT_TRUE(a.ok) << name << " " << a.json;
  }
  EXPECT_EQ(opener_->files.size(), 3u);
}

TEST_F(AttachmentCommands, FailuresComeBackAsTheirText) {
  const std::int64_t id = message_with({{"a.txt", "x"}});
  EXPECT_EQ(open(id, 5), (Answer{false, rejection("Attachment not found")}));
  EXPECT_EQ(open(id + 100, 0), (Answer{false, rejection("That message is no longer available")}));
  Answer negative = host().call("open_attachment", R"({"id":)" + std::to_string(id) + R"(,"index":-1})");
  EXPECT_FALSE(negative.ok);
  EXPECT_NE(negative.json.find("invalid args `index` for command `open_attachment`"), std::string::npos)
      << negative.json;
  opener_->fail = "Failed to find default application for content type \xe2\x80\x9ctext/plain\xe2\x80\x9d";
  EXPECT_EQ(open(id, 0), (Answer{false, rejection(*opener_->fail)}));
  EXPECT_TRUE(opener_->files.empty());
}

TEST_F(AttachmentCommands, SavingWritesThePrivateBytesWhereTheUserChose) {
  TempDir out;
  const std::int64_t id = message_with({{"Invoice.PDF.exe", kPdf}});
  // A file of the folder that a fixed temporary name would have taken stays as it was.
  write_file_plain(out.path() / "Invoice.PDF.tmp", "mine");
  write_file_plain(out.path() / "chosen.exe", "old");
  dialogs_->save = out.path() / "chosen.exe";
  Answer a = save(id, 0);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "true");
  EXPECT_EQ(dialogs_->asked, std::vector<std::string>{"save main | Save attachment | Invoice.PDF.exe | "});
  EXPECT_EQ(read_file(out.path() / "chosen.exe"), kPdf);
  EXPECT_EQ(mode_of(out.path() / "chosen.exe"), 0600u);
  EXPECT_EQ(read_file(out.path() / "Invoice.PDF.tmp"), "mine");
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 2);
  EXPECT_TRUE(opener_->files.empty());
}

TEST_F(AttachmentCommands, SavingCancelledOrElsewhereWritesNothing) {
  const std::int64_t id = message_with({{"a.txt", "x"}});
  dialogs_->save = std::nullopt;
  EXPECT_EQ(save(id, 0), (Answer{true, "false"}));
  dialogs_->not_local = true;
  EXPECT_EQ(save(id, 0), (Answer{true, "false"}));
  EXPECT_EQ(host().call("save_attachment", R"({"id":)" + std::to_string(id) + R"(,"index":0})", ""),
            (Answer{false, rejection(std::string(command_texts::kNotAWindow))}));
  // The attachment is loaded first: a missing one shows no dialog.
  dialogs_->asked.clear();
  EXPECT_EQ(save(id, 3), (Answer{false, rejection("Attachment not found")}));
  EXPECT_TRUE(dialogs_->asked.empty());
}

TEST_F(AttachmentCommands, OnlyWebLinksReachTheBrowser) {
  struct Case {
    const char* name;
    std::string url;
    bool opens;
  } cases[] = {
      {"https", "https://example.org/a?b=c#d", true},
      {"capitals kept", "HTTPS://Example.org/Path", true},
      {"http", "http://example.org", true},
      {"longest", "https://e.org/" + std::string(kMaxWebLinkBytes - 14, 'a'), true},
      {"one byte too long", "https://e.org/" + std::string(kMaxWebLinkBytes - 13, 'a'), false},
      {"javascript", "javascript:alert(1)", false},
      {"file", "file:///etc/passwd", false},
      {"mailto", "mailto:a@example.org", false},
      {"space", "https://example.org/a b", false},
      {"tab", "https://example.org/\tb", false},
      {"line feed", "https://example.org/\nb", false},
      {"no-break space", "https://example.org/\xc2\xa0", false},
      {"ideographic space", "https://example.org/\xe3\x80\x80", false},
      {"scheme only", "https://", true},
      {"too short", "http:/", false},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    Answer a = host().call("open_external", R"({"url":)" + json::json_string(c.url) + "}");
    if (c.opens) {
      EXPECT_EQ(a, (Answer{true, "null"})) << c.name;
      expected.push_back(c.url);
    } else {
      EXPECT_EQ(a, (Answer{false, rejection(std::string(command_texts::kOnlyWebLinks))})) << c.name;
    }
  }
  EXPECT_EQ(opener_->links, expected);
}

TEST_F(AttachmentCommands, PickedFilesBecomeAttachableAsTheDialogNamedThem) {
  TempDir picked;
  write_file_plain(picked.path() / "a.txt", "aaa");
  write_file_plain(picked.path() / "b.pdf", "bb");
  fs::create_directory(picked.path() / "folder");
  fs::create_symlink(picked.path() / "a.txt", picked.path() / "link-to-a");
  dialogs_->files = {picked.path() / "a.txt", picked.path() / "folder", picked.path() / "gone.txt",
                     picked.path() / "." / "b.pdf", picked.path() / "link-to-a"};
  Answer a = host().call("pick_attachments", "{}", "compose-0123456789");
  ASSERT_TRUE(a.ok) << a.json;
  const std::string dir = picked.path().string();
  EXPECT_EQ(a.json, "[{\"path\":" + json::json_string(dir + "/a.txt") + ",\"name\":\"a.txt\",\"size\":3}," +
                        "{\"path\":" + json::json_string(dir + "/./b.pdf") + ",\"name\":\"b.pdf\",\"size\":2}," +
                        "{\"path\":" + json::json_string(dir + "/link-to-a") + ",\"name\":\"link-to-a\",\"size\":3}]");
  EXPECT_EQ(dialogs_->asked, std::vector<std::string>{"files compose-0123456789 | Attach files | "});
  {
    auto allowed = state().attach_paths.lock();
    EXPECT_EQ(*allowed,
              (std::set<fs::path>{fs::canonical(picked.path() / "a.txt"), fs::canonical(picked.path() / "b.pdf"),
                                  fs::canonical(picked.path() / "folder")}));
  }
  // Picked files are now described; a file never picked is not.
  write_file_plain(picked.path() / "other.txt", "o");
  Answer info = host().call("file_info", R"({"paths":[)" + json::json_string(dir + "/other.txt") + "," +
                                             json::json_string(dir + "/b.pdf") + "]}");
  EXPECT_EQ(info.json, "[{\"path\":" + json::json_string(dir + "/b.pdf") + ",\"name\":\"b.pdf\",\"size\":2}]");

  dialogs_->files.clear();
  EXPECT_EQ(host().call("pick_attachments", "{}", "compose-0123456789"), (Answer{true, "[]"}));
  EXPECT_EQ(host().call("pick_attachments", "{}", ""),
            (Answer{false, rejection(std::string(command_texts::kNotAWindow))}));
}

TEST_F(AttachmentCommands, APickedPictureComesBackAsADataUrl) {
  TempDir picked;
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  write_file_plain(picked.path() / "Photo.PNG", png);
  write_file_plain(picked.path() / "notes.txt", "t");
  write_file_plain(picked.path() / "png", "p");
  dialogs_->open = picked.path() / "Photo.PNG";
  Answer a = host().call("pick_image", "{}", "compose-0123456789");
  EXPECT_EQ(a, (Answer{true, json::json_string("data:image/png;base64," + base64_encode(png))}));
  EXPECT_EQ(dialogs_->asked, std::vector<std::string>{
                                 "file compose-0123456789 | Insert picture | Pictures: png jpg jpeg gif webp bmp;"});

  for (const char* name : {"notes.txt", "png"}) {
    dialogs_->open = picked.path() / name;
    EXPECT_EQ(host().call("pick_image", "{}", "compose-0123456789"),
              (Answer{false, rejection(std::string(command_texts::kNotAPicture))}))
        << name;
  }
  dialogs_->open = picked.path() / "gone.png";
  Answer gone = host().call("pick_image", "{}", "compose-0123456789");
  EXPECT_FALSE(gone.ok);
  EXPECT_NE(gone.json.find("(os error 2)"), std::string::npos) << gone.json;
  dialogs_->open = std::nullopt;
  EXPECT_EQ(host().call("pick_image", "{}", "compose-0123456789"), (Answer{true, "null"}));
}

}  // namespace
}  // namespace qs::test
