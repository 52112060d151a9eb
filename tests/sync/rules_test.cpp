// The sync engine's rules that need no server: UID sets, leaf names, batches, flag masks, the
// Message-ID search text, folder roles, role lookup, request merging and the kept statuses.
#include <gtest/gtest.h>

#include "shell/emitter.hpp"
#include "store/db_fixture.hpp"
#include "sync/folder_roles.hpp"
#include "sync/folder_sync.hpp"
#include "sync/replay.hpp"
#include "sync/role_folder.hpp"
#include "sync/session_helpers.hpp"
#include "sync/status.hpp"
#include "sync/workers.hpp"

namespace qs {
namespace {

TEST(SessionHelpers, UidSetAndLeaf) {
  EXPECT_EQ(format_uid_set({9, 7, 4}), "9,7,4");
  EXPECT_EQ(format_uid_set({4294967295u}), "4294967295");
  EXPECT_EQ(format_uid_set({1, 2, 3, 4, 5}, 1, 3), "2,3");
  EXPECT_EQ(format_uid_set({1, 2}, 1, 99), "2");

  struct Case {
    const char* name;
    std::optional<std::string> delim;
    const char* leaf;
  } cases[] = {
      {"INBOX/Work", "/", "Work"},      {"INBOX/Work", std::nullopt, "INBOX/Work"},
      {"INBOX/Work", "", "INBOX/Work"}, {"A/", "/", ""},
      {"Plain", ".", "Plain"},          {"a::b::c", "::", "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(get_folder_leaf(c.name, c.delim), c.leaf) << c.name;
}

TEST(SessionHelpers, PendingOpsIsFalseWhenTheTableCannotBeRead) {
  test::TestStore store;
  EXPECT_FALSE(has_pending_ops(store.db, 1));
  sql_execute(store.db, "INSERT INTO ops(account_id, payload) VALUES(1, '{}')");
  EXPECT_TRUE(has_pending_ops(store.db, 1));
  EXPECT_FALSE(has_pending_ops(store.db, 2));
  store.db.exec_batch("DROP TABLE ops");
  EXPECT_FALSE(has_pending_ops(store.db, 1));
}

TEST(FolderSyncRules, Batches) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> sizes;
    std::vector<size_t> batch_sizes;
  } cases[] = {
      {"five_and_four_million", {5'000'000, 4'000'000}, {1, 1}},
      {"three_and_five_million", {3'000'000, 5'000'000}, {2}},
      {"one_byte_too_many", {3'000'000, 5'000'001}, {1, 1}},
      {"one_huge", {20'000'000}, {1}},
      {"huge_between_small", {10, 20'000'000, 10}, {1, 1, 1}},
      {"thirty_one_small", std::vector<std::uint32_t>(31, 100), {30, 1}},
      {"unknown_sizes", std::vector<std::uint32_t>(65, 0), {30, 30, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<NewMessage> list;
    for (auto s : c.sizes) list.push_back({static_cast<std::uint32_t>(list.size() + 1), s});
    std::vector<size_t> got;
    for (size_t at = 0; at < list.size();) {
      size_t end = batch_end(list, at);
      got.push_back(end - at);
      at = end;
    }
    EXPECT_EQ(got, c.batch_sizes);
  }
}

TEST(FolderSyncRules, StoredFlags) {
  EXPECT_EQ(stored_flags({}), StoredFlags{});
  EXPECT_EQ(stored_flags({"\\Seen", "\\Flagged", "\\Answered", "\\Draft"}), (StoredFlags{true, true, true, true}));
  EXPECT_EQ(stored_flags({"\\seen", "\\Deleted", "\\Recent", "$Forwarded", "Seen"}), StoredFlags{.seen = true});
  EXPECT_EQ(stored_flags({"\\Draft"}), StoredFlags{.draft = true});
}

TEST(ReplayRules, SearchableMessageId) {
  struct Case {
    const char* name;
    std::string id;
    std::optional<std::string> search;
  } cases[] = {
      {"bare", "abc@example.com", "abc@example.com"},
      {"bracketed", "<abc@example.com>", "abc@example.com"},
      {"cleaned",
       "ab\"c\\d\x01@ex\x7f"
       "ample.com",
       "abcd@example.com"},
      {"c1_control_removed",
       "ab\xc2\x85"
       "c@x",
       "abc@x"},
      {"other_utf8_kept", "\xc3\xa9t\xc3\xa9@x", "\xc3\xa9t\xc3\xa9@x"},
      {"lone_bracket", "<", std::nullopt},
      {"one_letter", "a", std::nullopt},
      {"only_removed_characters", "\"\\\x01", std::nullopt},
      {"empty_brackets", "<>", std::nullopt},
      {"no_local_part", "@example.com", std::nullopt},
      {"no_domain", "abc@", std::nullopt},
      {"bracketed_no_at", "<abc>", std::nullopt},
      {"blank_inside", "a b@c", std::nullopt},
      {"inner_bracket", "a<b@c", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(searchable_message_id(c.id), c.search);
  }
}

TEST(ReplayRules, LineEndsForUpload) {
  EXPECT_EQ(with_crlf_line_ends("a\nb\r\nc\n"), "a\r\nb\r\nc\r\n");
  EXPECT_EQ(with_crlf_line_ends("\n\n"), "\r\n\r\n");
  EXPECT_EQ(with_crlf_line_ends("a\rb"), "a\rb");
  EXPECT_EQ(with_crlf_line_ends(""), "");
}

imap::MailboxListEntry entry(std::string name, std::vector<std::string> attributes, std::string delim = "/") {
  return imap::MailboxListEntry{std::move(attributes), std::move(delim), std::move(name)};
}

// "path=role" for each folder, "!" after a folder that cannot be selected.
std::vector<std::string> roles_of(const std::vector<imap::MailboxListEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& f : discover_folders(entries)) out.push_back(f.path + "=" + f.role + (f.selectable ? "" : "!"));
  return out;
}

TEST(FolderRoles, AttributesBeatNamesAndTheFirstListedWins) {
  struct Case {
    const char* name;
    std::vector<imap::MailboxListEntry> entries;
    std::vector<std::string> want;
  } cases[] = {
      {"special_use_beats_earlier_name",
       {entry("INBOX", {}), entry("Trash", {}), entry("Deleted Items", {"\\Trash"})},
       {"INBOX=inbox", "Trash=", "Deleted Items=trash"}},
      {"two_sent_first_wins", {entry("Sent Items", {}), entry("Sent", {"\\Sent"})}, {"Sent Items=", "Sent=sent"}},
      {"sent_by_attribute_then_name",
       {entry("Sent", {"\\Sent"}), entry("Sent Items", {})},
       {"Sent=sent", "Sent Items="}},
      {"junk_and_spam_by_name", {entry("Junk", {}), entry("Spam", {})}, {"Junk=junk", "Spam="}},
      {"spam_first", {entry("Spam", {}), entry("Junk", {})}, {"Spam=junk", "Junk="}},
      {"first_attribute_decides_then_name",
       {entry("Archive", {"\\Archive"}), entry("Old", {"\\HasNoChildren", "\\All", "\\Junk"}), entry("Old2/Junk", {})},
       {"Archive=archive", "Old=", "Old2/Junk=junk"}},
      {"claimed_attribute_leaves_room_for_name",
       {entry("Bin", {"\\Trash"}), entry("Drafts", {"\\Trash"})},
       {"Bin=trash", "Drafts=drafts"}},
      {"inbox_any_case_whatever_attributes",
       {entry("iNbOx", {"\\Trash"}), entry("Trash", {"\\Trash"})},
       {"iNbOx=inbox", "Trash=trash"}},
      {"attribute_case_ignored", {entry("X", {"\\sENT"}), entry("Y", {"\\noselect"})}, {"X=sent", "Y=!"}},
      {"not_selectable_kinds",
       {entry("P", {"\\Noselect"}), entry("Q", {"\\NonExistent"}), entry("Starred", {"\\Flagged"}),
        entry("Important", {"\\Important"}), entry("Deleted", {"\\NoSelect"})},
       {"P=!", "Q=!", "Starred=!", "Important=!", "Deleted=!"}},
      {"noselect_keeps_attribute_role", {entry("Junk", {"\\Noselect", "\\Junk"})}, {"Junk=junk!"}},
      {"all_mail_below_parent",
       {entry("[Gmail]", {"\\Noselect"}), entry("[Gmail]/ALL MAIL", {"\\HasNoChildren"})},
       {"[Gmail]=!", "[Gmail]/ALL MAIL=archive"}},
      {"name_needs_whole_leaf", {entry("Sentinel", {}), entry("My Drafts", {})}, {"Sentinel=", "My Drafts="}},
      {"no_delimiter_whole_name", {entry("Projects/Sent", {}, "")}, {"Projects/Sent="}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(roles_of(c.entries), c.want);
  }
}

TEST(FolderRoles, NamesAreDecodedWhole) {
  auto folders = discover_folders({entry("Caf&AOk-/Re&AOc-us", {}), entry("Bad&-&Zm9v", {})});
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].name, "Caf\xc3\xa9/Re\xc3\xa7us");
  EXPECT_EQ(folders[0].delim, "/");
  EXPECT_FALSE(folders[1].name.empty());  // not valid modified UTF-7: shown as it came
}

TEST(FolderRoles, Rank) {
  std::vector<std::string> roles = {"trash", "", "inbox", "junk", "sent", "archive", "drafts", "other"};
  std::stable_sort(roles.begin(), roles.end(),
                   [](const auto& a, const auto& b) { return role_rank(a) < role_rank(b); });
  EXPECT_EQ(roles, (std::vector<std::string>{"inbox", "drafts", "sent", "", "other", "archive", "junk", "trash"}));
}

TEST(RoleFolder, LowestIdOfTheExactRole) {
  test::TestStore store;
  auto add = [&](std::int64_t account, const char* path, const char* role) {
    sql_execute(store.db, "INSERT INTO folders(account_id, path, name, role) VALUES(?1, ?2, ?2, ?3)",
                {account, std::string_view(path), std::string_view(role)});
    return store.db.last_insert_rowid();
  };
  add(2, "Junk", "junk");
  std::int64_t plain = add(1, "Plain", "");
  std::int64_t junk1 = add(1, "Junk", "junk");
  add(1, "Spam", "junk");
  add(1, "Other", "");
  std::int64_t inbox = add(1, "INBOX", "inbox");
  sql_execute(store.db, "INSERT INTO messages(account_id, folder_id, seen) VALUES(1, ?1, 0), (1, ?1, 1)", {inbox});

  EXPECT_EQ(find_role_folder(store.db, 1, "junk")->id, junk1);
  EXPECT_EQ(find_role_folder(store.db, 1, "")->id, plain);
  EXPECT_FALSE(find_role_folder(store.db, 1, "Inbox"));
  EXPECT_FALSE(find_role_folder(store.db, 3, "inbox"));
  auto found = find_role_folder(store.db, 1, "inbox");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->unread, 1);
  EXPECT_EQ(found->total, 2);
}

TEST(WorkerRequests, QueuedRequestsMerge) {
  using M = PassMode;
  constexpr SyncRequest full = SyncRequest::Full, inbox = SyncRequest::Inbox, changes = SyncRequest::Changes,
                        stop = SyncRequest::Stop;
  struct Case {
    const char* name;
    std::optional<SyncRequest> first;  // nullopt: the wait ran out
    std::vector<SyncRequest> queued;
    std::optional<M> want;  // nullopt: the worker ends
  } cases[] = {
      {"changes_burst", changes, {changes, changes}, M::Changes},
      {"changes_then_inbox", changes, {inbox}, M::Inbox},
      {"inbox_then_changes", inbox, {changes}, M::Inbox},
      {"inbox_full_changes", inbox, {full, changes}, M::Full},
      {"full_then_stop", full, {stop}, std::nullopt},
      {"stop_first", stop, {full}, std::nullopt},
      {"stop_late", changes, {inbox, full, stop, changes}, std::nullopt},
      {"wait_ran_out", std::nullopt, {}, M::Full},
      {"wait_ran_out_then_inbox", std::nullopt, {inbox}, M::Full},
      {"full_stays_full", full, {inbox, changes}, M::Full},
      {"single_inbox", inbox, {}, M::Inbox},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_pass_mode(c.first, c.queued), c.want);
  }
}

TEST(SyncStatus, KeptLatestEqualsTheEvent) {
  std::vector<std::pair<std::string, std::string>> sent;
  SyncContext ctx;
  ctx.events = std::make_shared<const Emitter>(
      WindowSink{[&](const std::string& n, const std::string& p) { sent.emplace_back(n, p); }, {}}, nullptr);
  EXPECT_TRUE(kept_sync_statuses(ctx, nullptr).empty());

  set_sync_status(ctx, 7, "error", "sign-in failed: x");
  set_sync_status(ctx, 7, "idle", "");
  set_sync_status(ctx, 8, "syncing", "Connecting");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].first, "sync-status");
  EXPECT_EQ(sent[1].second, R"({"account_id":7,"state":"idle","text":""})");

  std::vector<std::int64_t> only7 = {7};
  auto kept = kept_sync_statuses(ctx, &only7);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], nlohmann::json::parse(sent[1].second));
  EXPECT_EQ(kept_sync_statuses(ctx, nullptr).size(), 2u);

  // Stopping an account without a worker still forgets its status.
  stop_sync_worker(ctx, 7);
  EXPECT_EQ(kept_sync_statuses(ctx, &only7).size(), 0u);
  EXPECT_EQ(kept_sync_statuses(ctx, nullptr).size(), 1u);
}

TEST(SyncRegistry, WakeWithoutWorkerDoesNothing) {
  SyncContext ctx;
  wake_sync(ctx.workers, 42, SyncRequest::Full);
  EXPECT_TRUE(ctx.workers.lock()->empty());
}

}  // namespace
}  // namespace qs
