// The argument records that commands and remote requests take, read into the plain records of the
// layers that use them (the message-list View, the draft being saved or sent), and the records the
// remote interface reads a whole request body as. Every record is read by one rule (json::RecordReader): object or
// array form, required / optional / defaulted fields, and the reader's exact messages.
// Pure; any thread. Readers throw JsonError with the reader's message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/attach_in.hpp"
#include "mail/draft_input.hpp"
#include "store/accounts.hpp"
#include "store/settings.hpp"
#include "store/view.hpp"
#include "util/json_read.hpp"

namespace qs {

View read_view(const json::Value& v);
// The account form of save_account; every field but id is required.
AccountInput read_account_input(const json::Value& v);
AttachIn read_attach_in(const json::Value& v);
DraftInput read_draft_input(const json::Value& v);

// ---- Records of the remote interface: one per request body --------------------------------------

struct CreateFolderArgs {
  std::int64_t account_id = 0;
  std::string name;
  std::optional<std::int64_t> parent_id;
  bool local = false;  // a missing member counts as false; null is refused
};
struct FolderIdArgs {
  std::int64_t folder_id = 0;
};
struct ListMessagesArgs {
  View view;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
};
struct ViewPositionArgs {
  View view;
  std::optional<std::int64_t> id;
  std::optional<std::string> field;
  std::optional<std::string> prefix;
};
struct SearchArgs {
  std::string query;
  std::int64_t limit = 0;
};
struct IdArgs {
  std::int64_t id = 0;
};
struct SetFlagArgs {
  std::vector<std::int64_t> ids;
  std::string flag;
  bool value = false;
};
struct MoveMessagesArgs {
  std::vector<std::int64_t> ids;
  std::int64_t folder_id = 0;
};
struct MoveToRoleArgs {
  std::vector<std::int64_t> ids;
  std::string role;
};
struct ComposePrepareArgs {
  std::string mode;
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> account_id;
  std::optional<std::string> to;
};
struct DraftArgs {
  DraftInput draft;
};
struct RenameFolderArgs {
  std::int64_t folder_id = 0;
  std::string name;
};
struct QueryArgs {
  std::string q;
};

CreateFolderArgs read_create_folder_args(const json::Value& v);
FolderIdArgs read_folder_id_args(const json::Value& v);
ListMessagesArgs read_list_messages_args(const json::Value& v);
ViewPositionArgs read_view_position_args(const json::Value& v);
SearchArgs read_search_args(const json::Value& v);
IdArgs read_id_args(const json::Value& v);
SetFlagArgs read_set_flag_args(const json::Value& v);
MoveMessagesArgs read_move_messages_args(const json::Value& v);
MoveToRoleArgs read_move_to_role_args(const json::Value& v);
ComposePrepareArgs read_compose_prepare_args(const json::Value& v);
DraftArgs read_draft_args(const json::Value& v);
RenameFolderArgs read_rename_folder_args(const json::Value& v);
QueryArgs read_query_args(const json::Value& v);
// SetSetting is the store's own record: read_set_setting in store/settings.hpp.

}  // namespace qs
