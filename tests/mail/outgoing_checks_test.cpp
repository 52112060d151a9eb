// The checks before a draft is built: the caller's account scope, and which files a draft may
// attach (staged files, or files the user picked).
#include <gtest/gtest.h>

#include "mail/outgoing.hpp"
#include "mail/outgoing_fixture.hpp"
#include "mail/texts.hpp"
#include "store/texts.hpp"
#include "util/files.hpp"

namespace qs {
namespace {

namespace fs = std::filesystem;

class ChecksTest : public test::OutgoingStoreTest {};

TEST_F(ChecksTest, DraftScope) {
  std::int64_t other = add_account(test::AccountFields{.email = "eve@example.org"});
  std::int64_t mine_folder = add_folder(account_id_, "INBOX", "inbox");
  std::int64_t other_folder = add_folder(other, "INBOX", "inbox");
  std::int64_t mine = store_raw(account_id_, mine_folder, "Subject: a\r\n\r\nx\r\n");
  std::int64_t theirs = store_raw(other, other_folder, "Subject: b\r\n\r\nx\r\n");
  const std::string refused(store_texts::kNotAvailable);
  struct Case {
    const char* name;
    Scope scope;
    std::int64_t account;
    std::optional<std::int64_t> reply_to, draft;
    std::string error;
  } cases[] = {
      {"all accounts pass at once", Scope::all_accounts(), other, theirs, theirs, "<no error>"},
      {"own account and messages", Scope::only({account_id_}), account_id_, mine, mine, "<no error>"},
      {"ids that name no message", Scope::only({account_id_}), account_id_, 999999, 999998, "<no error>"},
      {"account outside", Scope::only({account_id_}), other, std::nullopt, std::nullopt, refused},
      {"empty session scope", Scope::only({}), account_id_, std::nullopt, std::nullopt, refused},
      {"replied-to message outside", Scope::only({account_id_}), account_id_, theirs, std::nullopt, refused},
      {"draft outside", Scope::only({account_id_}), account_id_, std::nullopt, theirs, refused},
  };
  for (const auto& c : cases) {
    DraftInput d = draft();
    d.account_id = c.account;
    d.reply_to_id = c.reply_to;
    d.draft_id = c.draft;
    EXPECT_EQ(test::error_of([&] { check_draft_scope(state().mail(), c.scope, d); }), c.error) << c.name;
  }
}

TEST_F(ChecksTest, AttachablePaths) {
  AppState& s = state();
  fs::path staging = dir() / "staging";
  create_private_dirs(staging / "open");
  create_private_dirs(dir() / "home");
  write_file_plain(staging / "staged.pdf", "x");
  write_file_plain(staging / "open" / "copy.pdf", "x");
  write_file_plain(dir() / "home" / "picked.txt", "x");
  write_file_plain(dir() / "home" / "not-picked.txt", "x");
  write_file_plain(dir() / "home" / "picked-then-gone.txt", "x");
  fs::create_symlink(dir() / "home" / "not-picked.txt", staging / "link-out.txt");
  {
    auto picked = s.attach_paths.lock();
    picked->insert(fs::canonical(dir() / "home" / "picked.txt"));
    picked->insert(fs::canonical(dir() / "home" / "picked-then-gone.txt"));
  }
  fs::remove(dir() / "home" / "picked-then-gone.txt");
  struct Case {
    const char* name;
    fs::path path;
    bool allowed;
  } cases[] = {
      {"staged upload", staging / "staged.pdf", true},
      {"plain copy under staging/open", staging / "open" / "copy.pdf", true},
      {"picked file", dir() / "home" / "picked.txt", true},
      {"picked file by a longer road", dir() / "home" / ".." / "home" / "picked.txt", true},
      {"file nobody picked", dir() / "home" / "not-picked.txt", false},
      {"link in staging pointing out", staging / "link-out.txt", false},
      {"picked file removed since", dir() / "home" / "picked-then-gone.txt", false},
      {"missing file", staging / "missing.pdf", false},
      {"staging itself", staging, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_attachable_path(s.mail(), c.path), c.allowed) << c.name;

  std::vector<AttachIn> files = {AttachIn{(staging / "staged.pdf").string(), "staged.pdf", 1},
                                 AttachIn{(dir() / "home" / "not-picked.txt").string(), "Budget 2025.xlsx", 1},
                                 AttachIn{(staging / "missing.pdf").string(), "missing.pdf", 1}};
  EXPECT_EQ(test::error_of([&] { check_attachments_allowed(s.mail(), files); }),
            mail_texts::cannot_attach("Budget 2025.xlsx"));
  files.erase(files.begin() + 1, files.end());
  EXPECT_EQ(test::error_of([&] { check_attachments_allowed(s.mail(), files); }), "<no error>");
  EXPECT_EQ(std::string(make_choose_account_error().what()), "Choose an account to send from");
}

// Saving and sending build the same message: an address that sending refuses is refused before
// anything is built, so a draft never files a To header that reads back as other recipients.
TEST_F(ChecksTest, RecipientsSendingRefusesAreRefusedBeforeBuilding) {
  struct Case {
    const char* name;
    std::string to;
    std::string refused;  // "" when the draft builds
  } cases[] = {
      {"comma inside angle brackets", "<a@b.com,c@d.com>", "a@b.com,c@d.com"},
      {"semicolon inside angle brackets", "Ann <a@b.com;c@d.com>", "a@b.com;c@d.com"},
      {"no domain", "carol@", "carol@"},
      {"two good addresses", "Carol <carol@example.org>, d@example.org", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DraftInput d = draft(c.to);
    try {
      OutgoingMessage m = build_outgoing_message(dir(), account(), d);
      EXPECT_EQ(c.refused, "");
      EXPECT_EQ(m.recipients.size(), 2u);
    } catch (const AppError& e) {
      EXPECT_EQ(e.what(), mail_texts::bad_recipient(c.refused));
    }
    d.to = "dan@example.org";
    d.bcc = c.to;
    if (!c.refused.empty()) {
      EXPECT_THROW(build_outgoing_message(dir(), account(), d), AppError);
    }
  }
}

}  // namespace
}  // namespace qs
