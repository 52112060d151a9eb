#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/alloc_count.hpp"
#include "util/json_read.hpp"

namespace qs::json {
namespace {

// The message a call throws, or "" when it does not throw.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const JsonError& e) {
    return e.what();
  }
  return "";
}

// ---- Syntax -----------------------------------------------------------------------------------

TEST(JsonParse, SyntaxErrorsNameTheFaultAndItsPosition) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  } cases[] = {
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"blanks only", "   ", "EOF while parsing a value at line 1 column 3"},
      {"open object", "{", "EOF while parsing an object at line 1 column 1"},
      {"open list", "[", "EOF while parsing a list at line 1 column 1"},
      {"value missing after comma", "[1,", "EOF while parsing a value at line 1 column 3"},
      {"key without colon at end", "{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"open string", "\"abc", "EOF while parsing a string at line 1 column 4"},
      {"trailing comma in list", "[1,]", "trailing comma at line 1 column 4"},
      {"trailing comma in object", "{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"missing list comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"missing object comma", "{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"missing colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"number key", "{1:2}", "key must be a string at line 1 column 2"},
      {"text after the value", "{} x", "trailing characters at line 1 column 4"},
      {"second value", "[]]", "trailing characters at line 1 column 3"},
      {"cut literal", "nul", "EOF while parsing a value at line 1 column 3"},
      {"wrong literal", "nulx", "expected ident at line 1 column 4"},
      {"capital literal", "True", "expected value at line 1 column 1"},
      {"bare word", "x", "expected value at line 1 column 1"},
      {"form feed is not white space", "\f{}", "expected value at line 1 column 1"},
      {"single quotes", "{'a':1}", "key must be a string at line 1 column 2"},
      {"leading zero", "01", "invalid number at line 1 column 2"},
      {"lone minus", "-", "EOF while parsing a value at line 1 column 1"},
      {"minus letter", "-a", "invalid number at line 1 column 2"},
      {"plus sign", "+1", "expected value at line 1 column 1"},
      {"point at end", "1.", "EOF while parsing a value at line 1 column 2"},
      {"point then letter", "1.x", "invalid number at line 1 column 3"},
      {"exponent at end", "1e", "EOF while parsing a value at line 1 column 2"},
      {"exponent without digits", "1e+x", "invalid number at line 1 column 4"},
      {"too large", "1e400", "number out of range at line 1 column 5"},
      {"too large in a list", "[1.8e308]", "number out of range at line 1 column 8"},
      {"bad escape", "\"a\\x\"", "invalid escape at line 1 column 4"},
      {"bad hex escape", "\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"cut hex escape", "\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"trailing surrogate alone", "\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"leading surrogate alone", "\"\\uD800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"leading surrogate with a letter", "\"\\uD800\\u0041\"",
       "lone leading surrogate in hex escape at line 1 column 13"},
      {"raw line feed in string", "\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"invalid UTF-8 in string", "\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"error on a later line", "{\n  \"a\": 1,\n}", "trailing comma at line 3 column 1"},
  };
  for (const auto& c : cases) {
    for (Members m : {Members::AsWritten, Members::AsMap}) {
      EXPECT_EQ(error_of([&] { parse(c.text, m); }), c.message) << c.name;
    }
  }
}

TEST(JsonParse, ErrorCategoriesSeparateEndOfInputFromMalformedText) {
  struct Case {
    const char* text;
    JsonError::Category category;
  } cases[] = {
      {"", JsonError::Category::Eof},         {"[1, 2", JsonError::Category::Eof},
      {"\"abc", JsonError::Category::Eof},    {"[1 2]", JsonError::Category::Syntax},
      {"{} {}", JsonError::Category::Syntax},
  };
  for (const auto& c : cases) {
    try {
      parse_value(c.text);
      ADD_FAILURE() << c.text;
    } catch (const JsonError& e) {
      EXPECT_EQ(e.category(), c.category) << c.text;
      EXPECT_TRUE(e.is_parse_error()) << c.text;
      EXPECT_GE(e.line(), 1u) << c.text;
    }
  }
  try {
    read_i64(parse_value("true"));
    ADD_FAILURE();
  } catch (const JsonError& e) {
    EXPECT_EQ(e.category(), JsonError::Category::Data);
    EXPECT_EQ(e.line(), 0u);
  }
}

std::string nested(int depth, char open, const std::string& inner, char close) {
  return std::string(static_cast<size_t>(depth), open) + inner + std::string(static_cast<size_t>(depth), close);
}

TEST(JsonParse, NestingIsRefusedFrom128LevelsOn) {
  EXPECT_NO_THROW(parse_value(nested(127, '[', "", ']')));
  EXPECT_EQ(error_of([] { parse_value(nested(128, '[', "", ']')); }), "recursion limit exceeded at line 1 column 128");

  std::string objects;
  for (int i = 0; i < 127; ++i) objects += "{\"a\":";
  EXPECT_NO_THROW(parse_document(objects + "1" + std::string(127, '}')));
  EXPECT_EQ(error_of([&] { parse_document(objects + "{}" + std::string(127, '}')); }),
            "recursion limit exceeded at line 1 column 636");

  // Depth is the nesting at one point, not the number of containers.
  std::string siblings = "[";
  for (int i = 0; i < 500; ++i) siblings += nested(100, '[', "", ']') + ",";
  siblings += "1]";
  EXPECT_NO_THROW(parse_value(siblings));
}

TEST(JsonParse, AcceptsTheFullGrammarWithWhiteSpaceAround) {
  const Value v = parse_document(
      " \t\r\n{\"s\": \"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\u00e9\", \"n\": [-1, 0, 2.5e1, 1E2],"
      " \"t\": true, \"f\": false, \"z\": null, \"o\": {}, \"l\": []} \n");
  ASSERT_TRUE(v.is_object());
  ASSERT_EQ(v.members().size(), 7u);
  EXPECT_EQ(v.find("s")->as_string(), "a\"b\\c/d\b\f\n\r\t\u00e9\U0001F600\u00e9");
  const auto& n = v.find("n")->elements();
  EXPECT_EQ(n[0].as_i64(), -1);
  EXPECT_EQ(n[1].as_u64(), 0u);
  EXPECT_EQ(n[2].as_double(), 25.0);
  EXPECT_EQ(n[3].number_text(), "100.0");
  EXPECT_EQ(n[0].number_text(), "-1");
  EXPECT_TRUE(v.find("t")->as_bool());
  EXPECT_FALSE(v.find("f")->as_bool());
  EXPECT_TRUE(v.find("z")->is_null());
  EXPECT_TRUE(v.find("o")->members().empty());
  EXPECT_TRUE(v.find("l")->elements().empty());
  EXPECT_EQ(parse_value("\"\\u0000\"").as_string(), std::string(1, '\0'));
  EXPECT_EQ(parse_value("-0.0e-5").as_double(), 0.0);
}

TEST(JsonParse, MembersAsWrittenKeepOrderAndDuplicatesAsMapSortsAndKeepsTheLast) {
  const std::string text = R"({"b": 1, "a": {"y": 1, "x": 2, "y": 3}, "b": 2})";

  const Value doc = parse_document(text);
  ASSERT_EQ(doc.members().size(), 3u);
  EXPECT_EQ(doc.members()[0].key, "b");
  EXPECT_EQ(doc.members()[1].key, "a");
  EXPECT_EQ(doc.members()[2].key, "b");
  EXPECT_EQ(doc.find("b")->as_i64(), 2);  // the last one, as a map would hold it
  EXPECT_EQ(doc.find("a")->members().size(), 3u);

  const Value map = parse_value(text);
  ASSERT_EQ(map.members().size(), 2u);
  EXPECT_EQ(map.members()[0].key, "a");
  EXPECT_EQ(map.members()[1].key, "b");
  EXPECT_EQ(map.members()[1].value.as_i64(), 2);
  const auto& inner = map.find("a")->members();
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].key, "x");
  EXPECT_EQ(inner[1].key, "y");
  EXPECT_EQ(inner[1].value.as_i64(), 3);

  Value sorted = doc;
  sort_members(sorted);
  EXPECT_EQ(sorted, map);

  // Keys compare as bytes: upper case before lower case, "é" after "z".
  const Value bytes = parse_value(R"({"z":1,"\u00e9":2,"Z":3,"a":4})");
  std::vector<std::string> keys;
  for (const auto& m : bytes.members()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"Z", "a", "z", "\u00e9"}));
}

// ---- Numbers and descriptions -----------------------------------------------------------------

// A parsed value costs about what its text does, whatever its items: a fixed cost per value many
// times an item's few bytes (and room kept spare as arrays grow) made a 40 MiB request of tiny
// items take gigabytes.
TEST(JsonParse, ValuesCostAboutWhatTheirTextDoes) {
  struct Case {
    const char* name;
    std::string item;
  } cases[] = {
      {"numbers", "0"},
      {"short_strings", "\"a\""},
      {"long_strings", "\"a string of 24 bytes...\""},
      {"one_item_arrays", "[0]"},
      {"empty_arrays", "[]"},
      {"empty_objects", "{}"},
      {"one_member_objects", "{\"a\":0}"},
      {"nested", "[[[\"x\"],{\"k\":[1,-2.5]}]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "[";
    for (int i = 0; i < 4000; ++i) text += c.item + ",";
    text.back() = ']';
    for (Members members : {Members::AsMap, Members::AsWritten}) {
      test::AllocationCounter counter;
      Value v = parse(text, members);
      EXPECT_EQ(v.elements().size(), 4000u);
      EXPECT_EQ(v.elements()[3999], parse(c.item, members));
      EXPECT_LE(counter.peak(), 14 * text.size());
    }
  }
}

TEST(JsonNumbers, ClassAndDescriptionFollowTheReferenceReader) {
  struct Case {
    const char* text;
    std::string description;
  } cases[] = {
      {"7", "integer `7`"},
      {"-7", "integer `-7`"},
      {"0", "integer `0`"},
      {"9223372036854775807", "integer `9223372036854775807`"},
      {"9223372036854775808", "integer `9223372036854775808`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"18446744073709551616", "floating point `18446744073709552000.0`"},
      {"-9223372036854775809", "floating point `-9223372036854776000.0`"},
      {"-0", "floating point `-0.0`"},
      {"2.0", "floating point `2.0`"},
      {"1000.0", "floating point `1000.0`"},
      {"1e3", "floating point `1000.0`"},
      {"1E+2", "floating point `100.0`"},
      {"0.5", "floating point `0.5`"},
      {"1.5", "floating point `1.5`"},
      {"-2.25", "floating point `-2.25`"},
      {"0.1", "floating point `0.1`"},
      {"123.456", "floating point `123.456`"},
      {"1e21", "floating point `1000000000000000000000.0`"},
      {"1.5e-7", "floating point `0.00000015`"},
      {"1e-7", "floating point `0.0000001`"},
      {"1e-400", "floating point `0.0`"},
      {"-1e-400", "floating point `-0.0`"},
      {"0e999999999999", "floating point `0.0`"},
      {"1e-999999999999", "floating point `0.0`"},
      {"5e-324", "floating point `0." + std::string(323, '0') + "5`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(parse_value(c.text)), c.description) << c.text;
  }
}

TEST(JsonNumbers, FloatTextNeverUsesAnExponent) {
  struct Case {
    double d;
    std::string text;
  } cases[] = {
      {2.0, "2.0"},
      {1000.0, "1000.0"},
      {0.5, "0.5"},
      {1e21, "1000000000000000000000.0"},
      {1.5e-7, "0.00000015"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {123456789.125, "123456789.125"},
      {1.7976931348623157e308, "17976931348623157" + std::string(292, '0') + ".0"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.d), c.text) << c.d;
}

TEST(JsonDescribe, NamesEveryKind) {
  struct Case {
    const char* text;
    const char* description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"\"folder\"", "string \"folder\""},
      {R"("a\"b\\c")", R"(string "a\"b\\c")"},
      {R"("line\nbreak\ttab\u0001")", R"(string "line\nbreak\ttab\u{1}")"},
      {"\"caf\u00e9\"", "string \"caf\u00e9\""},
      {"[1]", "sequence"},
      {"{\"a\":1}", "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_value(c.text)), c.description) << c.text;
}

// ---- Typed readers ----------------------------------------------------------------------------

TEST(JsonTypedReaders, RefuseWithTheArgumentTypeTexts) {
  using Reader = void (*)(const Value&);
  const Reader i64 = [](const Value& v) { read_i64(v); };
  const Reader usize = [](const Value& v) { read_usize(v); };
  const Reader u64 = [](const Value& v) { read_u64(v); };
  const Reader u32 = [](const Value& v) { read_u32(v); };
  const Reader u16 = [](const Value& v) { read_u16(v); };
  const Reader str = [](const Value& v) { read_string(v); };
  const Reader boolean = [](const Value& v) { read_bool(v); };
  const Reader ids = [](const Value& v) { read_i64_list(v); };
  const Reader paths = [](const Value& v) { read_string_list(v); };
  struct Case {
    const char* name;
    Reader read;
    const char* text;
    const char* message;  // "" = accepted
  } cases[] = {
      {"i64 boolean", i64, "true", "invalid type: boolean `true`, expected i64"},
      {"i64 whole float", i64, "2.0", "invalid type: floating point `2.0`, expected i64"},
      {"i64 exponent", i64, "1e3", "invalid type: floating point `1000.0`, expected i64"},
      {"i64 above range", i64, "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64 beyond u64", i64, "18446744073709551616",
       "invalid type: floating point `18446744073709552000.0`, expected i64"},
      {"i64 below range", i64, "-9223372036854775809",
       "invalid type: floating point `-9223372036854776000.0`, expected i64"},
      {"i64 null", i64, "null", "invalid type: null, expected i64"},
      {"i64 string", i64, "\"5\"", "invalid type: string \"5\", expected i64"},
      {"i64 list", i64, "[5]", "invalid type: sequence, expected i64"},
      {"i64 object", i64, "{}", "invalid type: map, expected i64"},
      {"i64 max", i64, "9223372036854775807", ""},
      {"i64 min", i64, "-9223372036854775808", ""},
      {"usize negative", usize, "-1", "invalid value: integer `-1`, expected usize"},
      {"usize float", usize, "1.5", "invalid type: floating point `1.5`, expected usize"},
      {"usize max", usize, "18446744073709551615", ""},
      {"u64 negative", u64, "-1", "invalid value: integer `-1`, expected u64"},
      {"u16 above range", u16, "70000", "invalid value: integer `70000`, expected u16"},
      {"u16 negative", u16, "-1", "invalid value: integer `-1`, expected u16"},
      {"u16 string", u16, "\"80\"", "invalid type: string \"80\", expected u16"},
      {"u16 max", u16, "65535", ""},
      {"u32 above range", u32, "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u32 max", u32, "4294967295", ""},
      {"string number", str, "5", "invalid type: integer `5`, expected a string"},
      {"string null", str, "null", "invalid type: null, expected a string"},
      {"boolean null", boolean, "null", "invalid type: null, expected a boolean"},
      {"boolean string", boolean, "\"true\"", "invalid type: string \"true\", expected a boolean"},
      {"boolean number", boolean, "1", "invalid type: integer `1`, expected a boolean"},
      {"ids not a list", ids, "5", "invalid type: integer `5`, expected a sequence"},
      {"ids object", ids, "{\"0\":1}", "invalid type: map, expected a sequence"},
      {"ids first bad element", ids, "[1, true, \"x\"]", "invalid type: boolean `true`, expected i64"},
      {"ids float element", ids, "[1, 2.5]", "invalid type: floating point `2.5`, expected i64"},
      {"ids empty", ids, "[]", ""},
      {"paths not a list", paths, "\"a\"", "invalid type: string \"a\", expected a sequence"},
      {"paths bad element", paths, "[\"a\", 1]", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) {
    const Value v = parse_value(c.text);
    EXPECT_EQ(error_of([&] { c.read(v); }), c.message) << c.name;
  }
}

TEST(JsonTypedReaders, ReturnTheValues) {
  EXPECT_EQ(read_i64(parse_value("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(read_u64(parse_value("18446744073709551615")), UINT64_MAX);
  EXPECT_EQ(read_u16(parse_value("65535")), 65535);
  EXPECT_EQ(read_u32(parse_value("4294967295")), 4294967295u);
  EXPECT_EQ(read_string(parse_value("\"x\"")), "x");
  EXPECT_TRUE(read_bool(parse_value("true")));
  EXPECT_EQ(read_i64_list(parse_value("[3, -1, 9223372036854775807]")), (std::vector<std::int64_t>{3, -1, INT64_MAX}));
  EXPECT_EQ(read_string_list(parse_value("[\"a\", \"\"]")), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(read_optional(parse_value("null"), read_i64), std::nullopt);
  EXPECT_EQ(read_optional(parse_value("4"), read_i64), 4);
}

}  // namespace
}  // namespace qs::json
