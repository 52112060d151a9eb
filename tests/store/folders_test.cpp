#include "store/folders.hpp"

#include <gtest/gtest.h>

#include "store/db_fixture.hpp"
#include "store/texts.hpp"
#include "util/app_error.hpp"

namespace qs {
namespace {

using test::query_int;
using test::TestStore;

std::int64_t add_server_folder(Db& db, std::int64_t account, const std::string& path, const std::string& name,
                               const char* role = "") {
  sql_execute(db, "INSERT INTO folders(account_id, path, name, delim, role) VALUES(?1, ?2, ?3, '.', ?4)",
              {account, std::string_view(path), std::string_view(name), std::string_view(role)});
  return db.last_insert_rowid();
}

void add_message(Db& db, std::int64_t account, std::int64_t folder, bool seen) {
  sql_execute(db, "INSERT INTO messages(account_id, folder_id, seen) VALUES(?1, ?2, ?3)",
              {account, folder, std::int64_t{seen}});
}

std::string local_path(const std::string& name) { return std::string(kLocalPathPrefix) + name; }

std::vector<std::string> names(const std::vector<Folder>& folders) {
  std::vector<std::string> out;
  for (const Folder& f : folders) out.push_back(f.name);
  return out;
}

std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(LocalFolders, CreatedAtTopAndInside) {
  TestStore s;
  const Folder top = create_local_folder(s.db, 1, "  Receipts\t", std::nullopt);
  const Folder want_top{top.id, 1, local_path("Receipts"), "Receipts", "/", "", true, 0, 0, true};
  EXPECT_EQ(top, want_top);
  EXPECT_EQ(load_folder(s.db, top.id), want_top);
  // The path is stored whole, NUL included.
  EXPECT_EQ(query_int(s.db, "SELECT length(CAST(path AS BLOB)) FROM folders WHERE id = " + std::to_string(top.id)), 15);

  const Folder sub = create_local_folder(s.db, 1, "2024", top);
  EXPECT_EQ(sub.name, "Receipts/2024");
  EXPECT_EQ(sub.path, local_path("Receipts/2024"));
  EXPECT_EQ(error_of([&] { create_local_folder(s.db, 1, " 2024 ", top); }), store_texts::folder_exists("2024"));
  EXPECT_EQ(error_of([&] { create_local_folder(s.db, 1, "Receipts", std::nullopt); }),
            "There is already a folder called Receipts there");

  // The same name elsewhere is a different folder: another account, or a server mailbox of that name.
  EXPECT_NO_THROW(create_local_folder(s.db, 2, "Receipts", std::nullopt));
  add_server_folder(s.db, 1, "Archive", "Archive");
  EXPECT_NO_THROW(create_local_folder(s.db, 1, "Archive", std::nullopt));
}

TEST(LocalFolders, RefusedNamesWriteNothing) {
  TestStore s;
  const std::int64_t server_id = add_server_folder(s.db, 1, "INBOX", "Inbox", "inbox");
  const std::optional<Folder> server = load_folder(s.db, server_id);
  struct Case {
    const char* name;
    std::string typed;
    bool inside_server_folder;
    std::string error;
  };
  const Case cases[] = {
      {"blanks only", "   ", false, std::string(store_texts::kFolderNameEmpty)},
      {"empty", "", false, std::string(store_texts::kFolderNameEmpty)},
      {"tabs and line breaks", "\t\r\n", false, std::string(store_texts::kFolderNameEmpty)},
      {"ideographic space", "\u3000", false, std::string(store_texts::kFolderNameEmpty)},
      {"slash", "a/b", false, "Folder names cannot contain \"/\""},
      {"slash at the end", "Receipts/", false, "Folder names cannot contain \"/\""},
      {"inside a server folder", "Sub", true, std::string(store_texts::kLocalFolderParent)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Folder> parent = c.inside_server_folder ? server : std::nullopt;
    EXPECT_EQ(error_of([&] { create_local_folder(s.db, 1, c.typed, parent); }), c.error);
  }
  EXPECT_EQ(query_int(s.db, "SELECT count(*) FROM folders"), 1);
}

TEST(LocalFolders, SubtreeByNamePrefix) {
  TestStore s;
  const Folder receipts = create_local_folder(s.db, 1, "Receipts", std::nullopt);
  const Folder y2024 = create_local_folder(s.db, 1, "2024", receipts);
  create_local_folder(s.db, 1, "Q1", y2024);
  create_local_folder(s.db, 1, "Receipts2", std::nullopt);
  create_local_folder(s.db, 2, "Receipts", std::nullopt);  // same name, other account
  add_server_folder(s.db, 1, "Receipts/Server", "Receipts/Server");

  EXPECT_EQ(names(list_child_folders(s.db, receipts)),
            (std::vector<std::string>{"Receipts", "Receipts/2024", "Receipts/2024/Q1"}));
  EXPECT_EQ(names(list_child_folders(s.db, y2024)), (std::vector<std::string>{"Receipts/2024", "Receipts/2024/Q1"}));
  const Folder server = *load_folder(s.db, add_server_folder(s.db, 1, "Lists", "Lists"));
  EXPECT_TRUE(list_child_folders(s.db, server).empty());
}

TEST(Folders, ListedByAccountThenNameIgnoringCase) {
  TestStore s;
  add_server_folder(s.db, 2, "zed", "zed");
  add_server_folder(s.db, 1, "beta", "beta");
  add_server_folder(s.db, 2, "Alpha", "Alpha");
  add_server_folder(s.db, 1, "Zulu", "Zulu");
  add_server_folder(s.db, 1, "alpha", "alpha");
  EXPECT_EQ(names(list_folders(s.db, std::nullopt)),
            (std::vector<std::string>{"alpha", "beta", "Zulu", "Alpha", "zed"}));
  EXPECT_EQ(names(list_folders(s.db, 2)), (std::vector<std::string>{"Alpha", "zed"}));
  EXPECT_TRUE(list_folders(s.db, 3).empty());
  // The cached statement is reusable at once with another account.
  EXPECT_EQ(names(list_folders(s.db, 1)), (std::vector<std::string>{"alpha", "beta", "Zulu"}));
}

TEST(Folders, CountingFormCountsMessages) {
  TestStore s;
  const std::int64_t inbox = add_server_folder(s.db, 1, "INBOX", "Inbox", "inbox");
  const std::int64_t empty = add_server_folder(s.db, 1, "Empty", "Empty");
  add_message(s.db, 1, inbox, true);
  add_message(s.db, 1, inbox, false);
  add_message(s.db, 1, inbox, false);
  sql_execute(s.db, "UPDATE folders SET delim = NULL, selectable = 0 WHERE id = ?1", {empty});

  const std::optional<Folder> counted = find_folder_by_path(s.db, 1, "INBOX");
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->unread, 2);
  EXPECT_EQ(counted->total, 3);
  EXPECT_EQ(counted->role, "inbox");
  EXPECT_EQ(find_folder_by_path(s.db, 2, "INBOX"), std::nullopt);
  EXPECT_EQ(load_folder(s.db, inbox)->total, 0) << "the plain form does not count";

  // The folder list of the user interface: the counting form with the list's condition and order.
  Stmt& st = s.db.cached(std::string(kFolderSelectCounting) + std::string(kFolderListTail));
  st.bind(1, std::int64_t{1});
  const std::vector<Folder> listed = collect_folder_rows(st);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "Empty");
  EXPECT_EQ(listed[0].delim, std::nullopt);
  EXPECT_FALSE(listed[0].selectable);
  EXPECT_EQ(listed[0].total, 0);
  EXPECT_EQ(listed[1].unread, 2);
  EXPECT_EQ(listed[1].total, 3);

  nlohmann::ordered_json j = listed[0];
  EXPECT_EQ(j.dump(), R"({"id":2,"account_id":1,"path":"Empty","name":"Empty","delim":null,"role":"",)"
                      R"("selectable":false,"unread":0,"total":0,"local":false})");
}

TEST(Folders, AccountInScope) {
  TestStore s;
  const std::int64_t f4 = add_server_folder(s.db, 4, "INBOX", "Inbox");
  const std::int64_t missing = 999;
  struct Case {
    const char* name;
    Scope scope;
    std::int64_t folder;
    bool allowed;
  };
  const Case cases[] = {
      {"all accounts", Scope::all_accounts(), f4, true},
      {"all accounts, no such folder", Scope::all_accounts(), missing, true},
      {"session holding the account", Scope::only({3, 4}), f4, true},
      {"session without the account", Scope::only({3}), f4, false},
      {"session, no such folder", Scope::only({4}), missing, false},
      {"session with no accounts", Scope::only({}), f4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.allowed) {
      EXPECT_NO_THROW(folder_account_in_scope(c.scope, s.db, c.folder));
    } else {
      EXPECT_EQ(error_of([&] { folder_account_in_scope(c.scope, s.db, c.folder); }), store_texts::kNotAvailable);
    }
  }
}

}  // namespace
}  // namespace qs
