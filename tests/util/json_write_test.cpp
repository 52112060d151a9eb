#include <gtest/gtest.h>

#include <string>

#include "util/json_write.hpp"

namespace qs::json {
namespace {

TEST(JsonWrite, StringsEscapeOnlyQuotesBackslashesAndControlCharacters) {
  struct Case {
    const char* name;
    std::string text;
    std::string written;
  } cases[] = {
      {"plain", "INBOX", "\"INBOX\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {"other controls in lower-case hex", std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
      {"solidus and delete as they are", "a/b\x7f", "\"a/b\x7f\""},
      {"non-ASCII as UTF-8", "caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"invalid UTF-8 replaced",
       "a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_string(c.text), c.written) << c.name;
    EXPECT_EQ(write_compact(nlohmann::json(c.text)), c.written) << c.name;
    EXPECT_EQ(write_compact(nlohmann::ordered_json(c.text)), c.written) << c.name;
  }
  std::string out = "[";
  append_json_string(out, "x");
  EXPECT_EQ(out, "[\"x\"");
}

TEST(JsonWrite, CompactAndPrettyLayouts) {
  nlohmann::ordered_json rec;
  rec["version"] = 1;
  rec["check"] = "00ff";
  rec["list"] = nlohmann::ordered_json::array({1, -2, true, nullptr});
  rec["empty"] = nlohmann::ordered_json::object();
  EXPECT_EQ(write_compact(rec), R"({"version":1,"check":"00ff","list":[1,-2,true,null],"empty":{}})");
  EXPECT_EQ(write_pretty(rec),
            "{\n  \"version\": 1,\n  \"check\": \"00ff\",\n  \"list\": [\n    1,\n    -2,\n    true,\n    null\n"
            "  ],\n  \"empty\": {}\n}");

  // A map writes its members in byte order of the keys, whatever the insertion order.
  nlohmann::json map;
  map["name"] = "Quillstork";
  map["api"] = 1;
  map["version"] = "0.1.0";
  EXPECT_EQ(write_compact(map), R"({"api":1,"name":"Quillstork","version":"0.1.0"})");
}

TEST(JsonWrite, ValuesCrossToNlohmannAndBackKeepingNumberClasses) {
  const std::string text =
      R"({"b":[18446744073709551615,-9223372036854775808,2.5,"s",false,null],"a":{"x":{}},"b2":[]})";
  const Value v = parse_document(text);
  EXPECT_EQ(write_compact(to_ordered_nlohmann(v)), text);
  EXPECT_EQ(from_nlohmann(to_ordered_nlohmann(v)), v);

  const nlohmann::json sorted = to_nlohmann(v);
  EXPECT_EQ(write_compact(sorted),
            R"({"a":{"x":{}},"b":[18446744073709551615,-9223372036854775808,2.5,"s",false,null],"b2":[]})");
  EXPECT_EQ(from_nlohmann(sorted), parse_value(text));

  const Value back = from_nlohmann(nlohmann::json::parse("[18446744073709551615, -1, 1.0]"));
  EXPECT_EQ(describe(back.elements()[0]), "integer `18446744073709551615`");
  EXPECT_EQ(describe(back.elements()[1]), "integer `-1`");
  EXPECT_EQ(describe(back.elements()[2]), "floating point `1.0`");
}

}  // namespace
}  // namespace qs::json
