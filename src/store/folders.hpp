// Folders of the accounts (server mailboxes and folders kept only on this computer), the creation
// of local folders, and the check that a folder lies within an operation's Scope.
// Every function runs on the caller's connection and takes no lock of its own (the shared
// connection only under the AppState lock).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/scope.hpp"
#include "store/sqlite.hpp"

namespace qs {

// A NUL, then "local/" (7 bytes): no server mailbox name holds a NUL, so a local folder's path never
// equals a server folder's path in the same account. Always bind paths with their length.
inline constexpr std::string_view kLocalPathPrefix{"\0local/", 7};

struct Folder {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  // Server folders: the mailbox name. Local folders: kLocalPathPrefix + name.
  std::string path;
  // Server folders: the name to show. Local folders: the path below the local root, levels joined
  // by "/" (Receipts, Receipts/2024).
  std::string name;
  std::optional<std::string> delim;
  std::string role;  // '' for an ordinary folder
  bool selectable = true;
  std::int64_t unread = 0;  // counted by the counting form only, else 0
  std::int64_t total = 0;
  bool local = false;

  bool operator==(const Folder&) const = default;
};

// The record's members in field order.
void to_json(nlohmann::ordered_json& out, const Folder& folder);

// The two select forms over `folders f`: counts read 0, or counted per folder. Callers append
// their WHERE and ORDER BY.
inline constexpr std::string_view kFolderSelectPlain =
    "SELECT f.id, f.account_id, f.path, f.name, f.delim, f.role, f.selectable, 0, 0, f.local FROM folders f";
inline constexpr std::string_view kFolderSelectCounting =
    "SELECT f.id, f.account_id, f.path, f.name, f.delim, f.role, f.selectable,\n"
    "       (SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id AND m.seen = 0),\n"
    "       (SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id), f.local\n"
    "FROM folders f";
// One account's folders (or every account's when ?1 is NULL), by account, then by name ignoring case.
inline constexpr std::string_view kFolderListTail =
    " WHERE (?1 IS NULL OR f.account_id = ?1) ORDER BY f.account_id, f.name COLLATE NOCASE";

// Reads the current row of either select form.
Folder read_folder_row(const Stmt& st);
// Every row of a running folder query, in row order; the first failing row fails the whole list.
std::vector<Folder> collect_folder_rows(Stmt& st);

// Plain form (counts 0); nullopt when there is no such folder.
std::optional<Folder> load_folder(Db& db, std::int64_t folder_id);
// Counting form; nullopt when the account has no folder with that path.
std::optional<Folder> find_folder_by_path(Db& db, std::int64_t account_id, std::string_view path);
// Plain form; one account's folders, or every account's when `account_id` is empty.
std::vector<Folder> list_folders(Db& db, std::optional<std::int64_t> account_id);

// Makes a folder kept on this computer from the name the user typed, at the top level or inside
// `parent` (which must be local). Returns the new folder with counts. Throws the user-facing
// sentences of store/texts.hpp, or the library's error; nothing is written unless every check passed.
// The parent's account is not compared with `account_id`: the caller checks both against its scope.
Folder create_local_folder(Db& db, std::int64_t account_id, std::string_view typed_name,
                           const std::optional<Folder>& parent);

// `folder` and every local folder below it, in list order; empty for a server folder.
std::vector<Folder> list_child_folders(Db& db, const Folder& folder);

// Throws "That is not available" when the folder's account is outside the scope, or when the
// folder does not exist and the scope is a session's.
void folder_account_in_scope(const Scope& scope, Db& db, std::int64_t folder_id);

}  // namespace qs
