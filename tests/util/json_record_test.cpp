#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "util/json_read.hpp"

namespace qs::json {
namespace {

template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const JsonError& e) {
    return e.what();
  }
  return "";
}

// Records shaped like the ones commands and remote requests read.

struct View {
  std::optional<std::int64_t> account_id;
  std::string kind;
  std::optional<std::string> role;
  std::optional<std::int64_t> folder_id;
  std::optional<std::string> sort;
  std::optional<bool> desc;
  bool operator==(const View&) const = default;
};

const RecordReader<View>& view_reader() {
  static const RecordReader<View> reader = RecordReader<View>("View")
                                               .optional("account_id", &View::account_id)
                                               .required("kind", &View::kind)
                                               .optional("role", &View::role)
                                               .optional("folder_id", &View::folder_id)
                                               .optional("sort", &View::sort)
                                               .optional("desc", &View::desc);
  return reader;
}

struct AttachIn {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  bool operator==(const AttachIn&) const = default;
};

const RecordReader<AttachIn>& attach_reader() {
  static const RecordReader<AttachIn> reader = RecordReader<AttachIn>("AttachIn")
                                                   .required("path", &AttachIn::path)
                                                   .required("name", &AttachIn::name)
                                                   .defaulted("size", &AttachIn::size);
  return reader;
}

struct DraftInput {
  std::int64_t account_id = 0;
  std::string to, cc, bcc, subject, html;
  std::vector<AttachIn> attachments;
  std::optional<std::string> in_reply_to, references;
  std::optional<std::int64_t> reply_to_id, draft_id;
};

const RecordReader<DraftInput>& draft_input_reader() {
  static const RecordReader<DraftInput> reader =
      RecordReader<DraftInput>("DraftInput")
          .required("account_id", &DraftInput::account_id)
          .required("to", &DraftInput::to)
          .required("cc", &DraftInput::cc)
          .required("bcc", &DraftInput::bcc)
          .required("subject", &DraftInput::subject)
          .required("html", &DraftInput::html)
          .required("attachments",
                    [](DraftInput& d, const Value& v) {
                      d.attachments = read_list(v, [](const Value& e) { return attach_reader().read(e); });
                    })
          .optional("in_reply_to", &DraftInput::in_reply_to)
          .optional("references", &DraftInput::references)
          .optional("reply_to_id", &DraftInput::reply_to_id)
          .optional("draft_id", &DraftInput::draft_id);
  return reader;
}

struct Draft {
  DraftInput draft;
};

const RecordReader<Draft>& draft_reader() {
  static const RecordReader<Draft> reader = RecordReader<Draft>("Draft").required(
      "draft", [](Draft& d, const Value& v) { d.draft = draft_input_reader().read(v); });
  return reader;
}

struct CreateFolder {
  std::int64_t account_id = 0;
  std::string name;
  std::optional<std::int64_t> parent_id;
  bool local = false;
};

const RecordReader<CreateFolder>& create_folder_reader() {
  static const RecordReader<CreateFolder> reader = RecordReader<CreateFolder>("CreateFolder")
                                                       .required("accountId", &CreateFolder::account_id)
                                                       .required("name", &CreateFolder::name)
                                                       .optional("parentId", &CreateFolder::parent_id)
                                                       .defaulted("local", &CreateFolder::local);
  return reader;
}

struct SetFlag {
  std::vector<std::int64_t> ids;
  std::string flag;
  bool value = false;
};

const RecordReader<SetFlag>& set_flag_reader() {
  static const RecordReader<SetFlag> reader = RecordReader<SetFlag>("SetFlag")
                                                  .required("ids", &SetFlag::ids)
                                                  .required("flag", &SetFlag::flag)
                                                  .required("value", &SetFlag::value);
  return reader;
}

struct Id {
  std::int64_t id = 0;
};

const RecordReader<Id>& id_reader() {
  static const RecordReader<Id> reader = RecordReader<Id>("Id").required("id", &Id::id);
  return reader;
}

struct Query {
  std::string q;
};

const RecordReader<Query>& query_reader() {
  static const RecordReader<Query> reader = RecordReader<Query>("Query").required("q", &Query::q);
  return reader;
}

// A record read straight from a file, like store.json.
struct Meta {
  std::uint32_t version = 0;
  std::string check;
};

const RecordReader<Meta>& meta_reader() {
  static const RecordReader<Meta> reader =
      RecordReader<Meta>("Meta").required("version", &Meta::version).required("check", &Meta::check);
  return reader;
}

const char* const kDraft =
    R"({"account_id": 1, "to": "a@x", "cc": "", "bcc": "", "subject": "s", "html": "<p>", "attachments": []})";

// ---- Messages -----------------------------------------------------------------------------------

TEST(JsonRecords, RefusalsCarryTheRecordReaderTexts) {
  using Read = void (*)(const Value&);
  const Read view = [](const Value& v) { view_reader().read(v); };
  const Read draft_input = [](const Value& v) { draft_input_reader().read(v); };
  const Read draft = [](const Value& v) { draft_reader().read(v); };
  const Read attach = [](const Value& v) { attach_reader().read(v); };
  const Read create_folder = [](const Value& v) { create_folder_reader().read(v); };
  const Read set_flag = [](const Value& v) { set_flag_reader().read(v); };
  const Read id = [](const Value& v) { id_reader().read(v); };
  const Read query = [](const Value& v) { query_reader().read(v); };
  struct Case {
    const char* name;
    Read read;
    std::string text;
    const char* message;
  } cases[] = {
      {"view without kind", view, R"({"folder_id": 3})", "missing field `kind`"},
      {"view of one element", view, R"(["folder"])", "invalid length 1, expected struct View with 6 elements"},
      {"view of seven elements", view, R"([null, "folder", null, 3, null, null, 1])",
       "invalid length 7, expected fewer elements in array"},
      {"view as a number", view, "7", "invalid type: integer `7`, expected struct View"},
      {"view as a string", view, R"("folder")", "invalid type: string \"folder\", expected struct View"},
      {"view as null", view, "null", "invalid type: null, expected struct View"},
      {"view kind of wrong type", view, R"({"kind": 5})", "invalid type: integer `5`, expected a string"},
      {"view optional of wrong type", view, R"({"kind": "folder", "desc": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"view array element of wrong type", view, R"([null, "folder", null, "3", null, null])",
       "invalid type: string \"3\", expected i64"},
      {"view array missing an optional", view, R"([null, "folder", null, 3, null])",
       "invalid length 5, expected struct View with 6 elements"},
      {"draft input without attachments", draft_input,
       R"({"account_id": 1, "to": "", "cc": "", "bcc": "", "subject": "", "html": ""})", "missing field `attachments`"},
      {"draft input without to and html names the earlier field", draft_input,
       R"({"account_id": 1, "cc": "", "bcc": "", "subject": "", "attachments": []})", "missing field `to`"},
      {"draft input null account", draft_input,
       R"({"account_id": null, "to": "", "cc": "", "bcc": "", "subject": "", "html": "", "attachments": []})",
       "invalid type: null, expected i64"},
      {"draft input with a bad attachment", draft_input,
       R"({"account_id": 1, "to": "", "cc": "", "bcc": "", "subject": "", "html": "",
           "attachments": [{"path": "a", "name": "a", "size": -1}]})",
       "invalid value: integer `-1`, expected u64"},
      {"draft input attachments not a list", draft_input,
       R"({"account_id": 1, "to": "", "cc": "", "bcc": "", "subject": "", "html": "", "attachments": {}})",
       "invalid type: map, expected a sequence"},
      {"draft of null", draft, R"({"draft": null})", "invalid type: null, expected struct DraftInput"},
      {"draft missing", draft, "{}", "missing field `draft`"},
      {"draft input of twelve elements", draft, R"({"draft": [1, "", "", "", "", "", [], null, null, null, null, 5]})",
       "invalid length 12, expected fewer elements in array"},
      {"draft input nested error", draft, R"({"draft": {"account_id": 1.5}})",
       "invalid type: floating point `1.5`, expected i64"},
      {"attachment size below zero", attach, R"({"path": "a.pdf", "name": "a.pdf", "size": -1})",
       "invalid value: integer `-1`, expected u64"},
      {"attachment size null is refused", attach, R"({"path": "a.pdf", "name": "a.pdf", "size": null})",
       "invalid type: null, expected u64"},
      {"attachment of one element", attach, R"(["a.pdf"])",
       "invalid length 1, expected struct AttachIn with 3 elements"},
      {"create folder local null", create_folder, R"({"accountId": 1, "name": "Lists", "local": null})",
       "invalid type: null, expected a boolean"},
      {"create folder array without parent", create_folder, R"([1, "Lists"])",
       "invalid length 2, expected struct CreateFolder with 4 elements"},
      {"create folder empty", create_folder, "{}", "missing field `accountId`"},
      {"set flag with a boolean id", set_flag, R"({"ids": [1, true], "flag": "seen", "value": true})",
       "invalid type: boolean `true`, expected i64"},
      {"set flag of two elements", set_flag, R"([[1], "seen"])",
       "invalid length 2, expected struct SetFlag with 3 elements"},
      {"set flag of four elements", set_flag, R"([[1], "seen", true, 1])",
       "invalid length 4, expected fewer elements in array"},
      {"set flag length before a bad element", set_flag, R"([[1], 5, true, 1])",
       "invalid length 4, expected fewer elements in array"},
      {"set flag short before a bad element", set_flag, R"([[true]])",
       "invalid length 1, expected struct SetFlag with 3 elements"},
      {"id of no elements", id, "[]", "invalid length 0, expected struct Id with 1 element"},
      {"id of two elements", id, "[7, 8]", "invalid length 2, expected fewer elements in array"},
      {"id spelled in lower case", id, R"({"ID": 7})", "missing field `id`"},
      {"id as float", id, R"({"id": 2.0})", "invalid type: floating point `2.0`, expected i64"},
      {"id above i64", id, R"({"id": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"id of true", id, R"({"id": true})", "invalid type: boolean `true`, expected i64"},
      {"query by another name", query, R"({"query": "ann"})", "missing field `q`"},
  };
  for (const auto& c : cases) {
    for (Members m : {Members::AsWritten, Members::AsMap}) {
      const Value v = parse(c.text, m);
      EXPECT_EQ(error_of([&] { c.read(v); }), c.message) << c.name;
    }
  }
}

// ---- Accepted forms -----------------------------------------------------------------------------

TEST(JsonRecords, ViewObjectAndArrayForms) {
  struct Case {
    const char* text;
    View expected;
  } cases[] = {
      {R"({"kind": "starred"})", View{.kind = "starred"}},
      {R"({"kind": "folder", "folder_id": null, "desc": null})", View{.kind = "folder"}},
      {R"({"kind": "folder", "Kind": "x", "folderId": 3})", View{.kind = "folder"}},
      {R"([null, "folder", null, 3, null, null])", View{.kind = "folder", .folder_id = 3}},
      {R"({"account_id": 2, "kind": "inbox", "role": "inbox", "folder_id": 9, "sort": "from", "desc": true,
           "extra": {"deep": [1, 2, {"x": null}]}})",
       View{2, "inbox", "inbox", 9, "from", true}},
      {R"([2, "inbox", "inbox", 9, "from", false])", View{2, "inbox", "inbox", 9, "from", false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view_reader().read(parse_value(c.text)), c.expected) << c.text;
    EXPECT_EQ(view_reader().read(parse_document(c.text)), c.expected) << c.text;
  }
}

TEST(JsonRecords, DefaultsFillMissingFieldsInBothForms) {
  for (const char* text : {R"({"path": "a.pdf", "name": "a.pdf"})", R"(["a.pdf", "a.pdf"])"}) {
    EXPECT_EQ(attach_reader().read(parse_value(text)), (AttachIn{"a.pdf", "a.pdf", 0})) << text;
  }
  EXPECT_EQ(attach_reader().read(parse_value(R"(["a.pdf", "b", 18446744073709551615])")).size, UINT64_MAX);

  for (const char* text : {R"({"accountId": 1, "name": "Lists"})", R"([1, "Lists", null])"}) {
    const CreateFolder f = create_folder_reader().read(parse_value(text));
    EXPECT_EQ(f.account_id, 1) << text;
    EXPECT_EQ(f.name, "Lists") << text;
    EXPECT_EQ(f.parent_id, std::nullopt) << text;
    EXPECT_FALSE(f.local) << text;
  }
  EXPECT_TRUE(create_folder_reader().read(parse_value(R"([1, "Lists", 4, true])")).local);
}

TEST(JsonRecords, NestedRecordsAndListsOfRecords) {
  const Draft d = draft_reader().read(parse_value(
      R"({"draft": {"account_id": 3, "to": "a@x", "cc": "c@x", "bcc": "", "subject": "Hi", "html": "<p>x</p>",
          "attachments": [{"path": "/tmp/a", "name": "a.txt", "size": 5}, ["/tmp/b", "b.txt"]],
          "draft_id": 12, "in_reply_to": null}})"));
  EXPECT_EQ(d.draft.account_id, 3);
  EXPECT_EQ(d.draft.cc, "c@x");
  ASSERT_EQ(d.draft.attachments.size(), 2u);
  EXPECT_EQ(d.draft.attachments[0], (AttachIn{"/tmp/a", "a.txt", 5}));
  EXPECT_EQ(d.draft.attachments[1], (AttachIn{"/tmp/b", "b.txt", 0}));
  EXPECT_EQ(d.draft.draft_id, 12);
  EXPECT_EQ(d.draft.in_reply_to, std::nullopt);
  EXPECT_EQ(d.draft.reply_to_id, std::nullopt);

  EXPECT_EQ(draft_input_reader().read(parse_value(kDraft)).subject, "s");
}

// ---- Member order and duplicates ------------------------------------------------------------------

TEST(JsonRecords, MapValuesAreReadInKeyOrderAndTextInWrittenOrder) {
  // Two bad fields: a map meets "html" first (byte order), the text meets "to" first.
  const std::string text =
      R"({"account_id": 1, "to": 5, "cc": "", "bcc": "", "subject": "", "html": 6, "attachments": []})";
  EXPECT_EQ(error_of([&] { draft_input_reader().read(parse_value(text)); }),
            "invalid type: integer `6`, expected a string");
  EXPECT_EQ(error_of([&] { draft_input_reader().read(parse_document(text)); }),
            "invalid type: integer `5`, expected a string");
}

TEST(JsonRecords, DuplicateFieldsAreRefusedOnlyWhereTheTextIsRead) {
  struct Case {
    const char* name;
    const char* text;
    const char* document_message;  // read as written
    std::int64_t map_id;           // read as a map: the last value wins
  } cases[] = {
      {"field given twice", R"({"id": 1, "id": 2})", "duplicate field `id`", 2},
      {"null then a value", R"({"id": null, "id": 2})", "invalid type: null, expected i64", 2},
      {"unknown key twice", R"({"x": 1, "id": 3, "x": 2})", "", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { id_reader().read(parse_document(c.text)); }), c.document_message) << c.name;
    EXPECT_EQ(id_reader().read(parse_value(c.text)).id, c.map_id) << c.name;
  }

  struct Opt {
    std::optional<std::int64_t> n;
  };
  const auto opt = RecordReader<Opt>("Opt").optional("n", &Opt::n);
  EXPECT_EQ(error_of([&] { opt.read(parse_document(R"({"n": null, "n": 1})")); }), "duplicate field `n`");
  EXPECT_EQ(opt.read(parse_value(R"({"n": null, "n": 1})")).n, 1);
}

TEST(JsonRecords, FileRecordReadStrictlyFromItsText) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"good", "{\n  \"version\": 1,\n  \"check\": \"00ff\"\n}", ""},
      {"extra member", R"({"version": 1, "check": "a", "note": [1, {"x": 2}]})", ""},
      {"negative version", R"({"version": -1, "check": "a"})", "invalid value: integer `-1`, expected u32"},
      {"version as text", R"({"version": "1", "check": "a"})", "invalid type: string \"1\", expected u32"},
      {"version as float", R"({"version": 1.0, "check": "a"})", "invalid type: floating point `1.0`, expected u32"},
      {"missing check", R"({"version": 1})", "missing field `check`"},
      {"check twice", R"({"version": 1, "check": "a", "check": "b"})", "duplicate field `check`"},
      {"text after the brace", R"({"version": 1, "check": "a"} x)", "trailing characters at line 1 column 30"},
      {"not an object", "[]", "invalid length 0, expected struct Meta with 2 elements"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { meta_reader().read(parse_document(c.text)); }), c.message) << c.name;
  }
  const Meta m = meta_reader().read(parse_document(" {\"check\": \"00ff\", \"version\": 4294967295}\r\n"));
  EXPECT_EQ(m.version, 4294967295u);
  EXPECT_EQ(m.check, "00ff");
}

// ---- Tagged unions ------------------------------------------------------------------------------

struct Circle {
  std::int64_t r = 0;
};
struct Rect {
  std::int64_t w = 0, h = 0;
  bool filled = false;
};
using Shape = std::variant<Circle, Rect>;

Shape read_shape(const Value& v) {
  static const RecordReader<Circle> circle = RecordReader<Circle>("Circle").required("r", &Circle::r);
  static const RecordReader<Rect> rect =
      RecordReader<Rect>("Rect").required("w", &Rect::w).required("h", &Rect::h).defaulted("filled", &Rect::filled);
  switch (read_union_tag(v, "kind", "Shape", {"Circle", "Rect"})) {
    case 0: return circle.read(v, 1);
    default: return rect.read(v, 1);
  }
}

TEST(JsonTaggedUnion, TagAnywhereOnceAndVariantFieldsAfterIt) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;
  } cases[] = {
      {"tag after the fields", R"({"r": 3, "kind": "Circle"})", ""},
      {"array form", R"(["Rect", 1, 2])", ""},
      {"array form with the default", R"(["Rect", 1, 2, true])", ""},
      {"unknown keys, even repeated", R"({"kind": "Rect", "w": 1, "h": 2, "note": 1, "note": 2})", ""},
      {"tag twice", R"({"kind": "Circle", "r": 1, "kind": "Circle"})", "duplicate field `kind`"},
      {"no tag", R"({"r": 1})", "missing field `kind`"},
      {"tag in other case", R"({"kind": "circle", "r": 1})",
       "unknown variant `circle`, expected one of `Circle`, `Rect`"},
      {"tag as number", R"({"kind": 0, "r": 1})", "invalid type: integer `0`, expected variant identifier"},
      {"field twice", R"({"kind": "Rect", "w": 1, "h": 2, "w": 3})", "duplicate field `w`"},
      {"missing field", R"({"kind": "Rect", "w": 1})", "missing field `h`"},
      {"wrong field type", R"({"kind": "Rect", "w": 1, "h": "2"})", "invalid type: string \"2\", expected i64"},
      {"array too short", R"(["Rect", 1])", "invalid length 1, expected struct Rect with 3 elements"},
      {"array too long", R"(["Circle", 1, 2])", "invalid length 2, expected fewer elements in array"},
      {"empty array", "[]", "invalid length 0, expected internally tagged enum Shape"},
      {"number", "5", "invalid type: integer `5`, expected internally tagged enum Shape"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { read_shape(parse_document(c.text)); }), c.message) << c.name;
  }

  const Shape circle = read_shape(parse_document(R"({"r": 3, "kind": "Circle"})"));
  ASSERT_TRUE(std::holds_alternative<Circle>(circle));
  EXPECT_EQ(std::get<Circle>(circle).r, 3);
  const Shape rect = read_shape(parse_document(R"(["Rect", 4, 5])"));
  ASSERT_TRUE(std::holds_alternative<Rect>(rect));
  EXPECT_EQ(std::get<Rect>(rect).w, 4);
  EXPECT_EQ(std::get<Rect>(rect).h, 5);
  EXPECT_FALSE(std::get<Rect>(rect).filled);
}

}  // namespace
}  // namespace qs::json
