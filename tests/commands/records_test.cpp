// The argument records as the commands and the remote interface read them: object and array forms,
// presence rules and the reader's messages.
#include "mail/request_records.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qs {
namespace {

json::Value parse(std::string_view text) { return json::parse_value(text); }

std::string refusal(const std::function<void()>& read) {
  try {
    read();
  } catch (const JsonError& e) {
    return e.what();
  }
  return "(read)";
}

TEST(ViewRecord, ReadsObjectAndArrayForms) {
  struct Case {
    const char* json;
    View view;
  } cases[] = {
      {R"({"kind": "starred"})", View{std::nullopt, "starred", std::nullopt, std::nullopt, std::nullopt, false}},
      {R"({"kind": "folder", "folder_id": null, "desc": null})", View{{}, "folder", {}, {}, {}, false}},
      {R"({"kind": "folder", "Kind": "x", "folderId": 3})", View{{}, "folder", {}, {}, {}, false}},
      {R"({"account_id": 2, "kind": "role", "role": "inbox", "folder_id": 9, "sort": "from", "desc": true})",
       View{2, "role", "inbox", 9, "from", true}},
      {R"([null, "folder", null, 3, null, null])", View{{}, "folder", {}, 3, {}, false}},
      {R"([1, "role", "sent", null, "size", false])", View{1, "role", "sent", {}, "size", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_view(parse(c.json)), c.view) << c.json;
}

TEST(ViewRecord, Refusals) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"folder_id": 3})", "missing field `kind`"},
      {R"({"kind": null})", "invalid type: null, expected a string"},
      {R"(["folder"])", "invalid length 1, expected struct View with 6 elements"},
      {R"([null, "folder", null, 3, null])", "invalid length 5, expected struct View with 6 elements"},
      {R"([null, "folder", null, 3, null, null, 1])", "invalid length 7, expected fewer elements in array"},
      {"7", "invalid type: integer `7`, expected struct View"},
      {R"("folder")", "invalid type: string \"folder\", expected struct View"},
      {R"({"kind": "folder", "desc": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"kind": "folder", "account_id": 1.0})", "invalid type: floating point `1.0`, expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal([&] { read_view(parse(c.json)); }), c.message) << c.json;
}

TEST(DraftRecord, ReadsWithAttachments) {
  DraftInput d = read_draft_input(parse(
      R"({"account_id": 4, "to": "a@x", "cc": "", "bcc": "", "subject": "S", "html": "<p>x</p>",
          "attachments": [{"path": "a.pdf", "name": "a.pdf"}, ["b.txt", "b", 12]],
          "in_reply_to": "<m@x>", "references": null, "reply_to_id": 8})"));
  EXPECT_EQ(d.account_id, 4);
  EXPECT_EQ(d.attachments, (std::vector<AttachIn>{{"a.pdf", "a.pdf", 0}, {"b.txt", "b", 12}}));
  EXPECT_EQ(d.in_reply_to, "<m@x>");
  EXPECT_EQ(d.references, std::nullopt);
  EXPECT_EQ(d.reply_to_id, 8);
  EXPECT_EQ(d.draft_id, std::nullopt);

  DraftInput from_array = read_draft_input(parse(R"([4, "a@x", "", "", "S", "<p>x</p>", [], null, null, null, 2])"));
  EXPECT_EQ(from_array.draft_id, 2);
  EXPECT_TRUE(from_array.attachments.empty());
}

TEST(DraftRecord, Refusals) {
  const std::string base = R"("account_id": 1, "cc": "", "bcc": "", "subject": "")";
  struct Case {
    std::string json;
    const char* message;
  } cases[] = {
      {"{" + base + R"(, "to": "", "html": ""})", "missing field `attachments`"},
      {"{" + base + "}", "missing field `to`"},  // "to" comes before "html"
      {"{" + base + R"(, "to": "", "html": "", "attachments": [{"path": "a"}]})", "missing field `name`"},
      {"{" + base + R"(, "to": "", "html": "", "attachments": [{"path": "a", "name": "a", "size": -1}]})",
       "invalid value: integer `-1`, expected u64"},
      {"{" + base + R"(, "to": "", "html": "", "attachments": [["a.pdf"]]})",
       "invalid length 1, expected struct AttachIn with 3 elements"},
      {"{" + base + R"(, "to": "", "html": "", "attachments": {}})", "invalid type: map, expected a sequence"},
      {"{" + base + R"(, "to": "", "html": "", "attachments": [], "draft_id": "3"})",
       "invalid type: string \"3\", expected i64"},
      {R"([1, "", "", "", "", "", [], null, null, null, null, 9])",
       "invalid length 12, expected fewer elements in array"},
      {R"([1, "", "", "", "", ""])", "invalid length 6, expected struct DraftInput with 11 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal([&] { read_draft_input(parse(c.json)); }), c.message) << c.json;
}

TEST(AttachRecord, SizeDefaultsToZero) {
  EXPECT_EQ(read_attach_in(parse(R"({"path": "a.pdf", "name": "a.pdf"})")), (AttachIn{"a.pdf", "a.pdf", 0}));
  EXPECT_EQ(read_attach_in(parse(R"(["a.pdf", "a.pdf"])")), (AttachIn{"a.pdf", "a.pdf", 0}));
  EXPECT_EQ(refusal([] { read_attach_in(parse(R"({"path": "a", "name": "a", "size": null})")); }),
            "invalid type: null, expected u64");
}

TEST(RemoteRecords, ReadersAndTheirMessages) {
  struct Case {
    const char* what;
    std::function<void(const json::Value&)> read;
    const char* json;
    const char* message;  // "(read)" when accepted
  } cases[] = {
      {"CreateFolder defaults local",
       [](auto& v) {
         auto a = read_create_folder_args(v);
         EXPECT_FALSE(a.local);
         EXPECT_EQ(a.parent_id, std::nullopt);
       },
       R"({"accountId": 1, "name": "Lists"})", "(read)"},
      {"CreateFolder local null", [](auto& v) { read_create_folder_args(v); },
       R"({"accountId": 1, "name": "Lists", "local": null})", "invalid type: null, expected a boolean"},
      {"CreateFolder short array takes the default",
       [](auto& v) {
         auto a = read_create_folder_args(v);
         EXPECT_EQ(a.parent_id, 5);
         EXPECT_FALSE(a.local);
       },
       R"([1, "Lists", 5])", "(read)"},
      {"CreateFolder missing parent in array", [](auto& v) { read_create_folder_args(v); }, R"([1, "Lists"])",
       "invalid length 2, expected struct CreateFolder with 4 elements"},
      {"FolderId one element", [](auto& v) { read_folder_id_args(v); }, "[]",
       "invalid length 0, expected struct FolderId with 1 element"},
      {"Id", [](auto& v) { EXPECT_EQ(read_id_args(v).id, 9); }, R"({"id": 9})", "(read)"},
      {"SetFlag first bad id", [](auto& v) { read_set_flag_args(v); },
       R"({"ids": [1, true], "flag": "seen", "value": true})", "invalid type: boolean `true`, expected i64"},
      {"ListMessages nested view", [](auto& v) { read_list_messages_args(v); },
       R"({"view": {"kind": 5}, "offset": 0, "limit": 1})", "invalid type: integer `5`, expected a string"},
      {"ViewPosition optional members",
       [](auto& v) {
         auto a = read_view_position_args(v);
         EXPECT_EQ(a.view.kind, "starred");
         EXPECT_EQ(a.prefix, "B");
       },
       R"({"view": {"kind": "starred"}, "id": null, "prefix": "B"})", "(read)"},
      {"Search", [](auto& v) { read_search_args(v); }, R"({"query": "ann"})", "missing field `limit`"},
      {"MoveMessages", [](auto& v) { read_move_messages_args(v); }, R"({"ids": [], "folder_id": 2})",
       "missing field `folderId`"},
      {"MoveToRole", [](auto& v) { EXPECT_EQ(read_move_to_role_args(v).role, "junk"); }, R"([[1, 2], "junk"])",
       "(read)"},
      {"ComposePrepare", [](auto& v) { EXPECT_EQ(read_compose_prepare_args(v).account_id, 3); },
       R"({"mode": "new", "accountId": 3})", "(read)"},
      {"Draft too long", [](auto& v) { read_draft_args(v); },
       R"({"draft": [1, "", "", "", "", "", [], null, null, null, null, 9]})",
       "invalid length 12, expected fewer elements in array"},
      {"RenameFolder", [](auto& v) { read_rename_folder_args(v); }, R"({"folderId": 1})", "missing field `name`"},
      {"Query wants q", [](auto& v) { read_query_args(v); }, R"({"query": "ann"})", "missing field `q`"},
      {"record given a string", [](auto& v) { read_query_args(v); }, R"("ann")",
       "invalid type: string \"ann\", expected struct Query"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal([&] { c.read(parse(c.json)); }), c.message) << c.what;
}

}  // namespace
}  // namespace qs
