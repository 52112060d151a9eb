// Reading the recipient fields of a compose window, and the display text of an address list.
#include <gtest/gtest.h>

#include "content/address_list.hpp"

namespace qs {
namespace {

TEST(AddressList, Entries) {
  using M = std::vector<Mailbox>;
  struct Case {
    const char* name;
    std::string text;
    M want;
  } cases[] = {
      {"bare address", "ann@example.org", M{{"", "ann@example.org"}}},
      {"name and address", "Ann Lee <ann@example.org>", M{{"Ann Lee", "ann@example.org"}}},
      {"quoted name with a comma", "\"Lee, Ann\" <ann@example.org>, bob@example.org",
       M{{"Lee, Ann", "ann@example.org"}, {"", "bob@example.org"}}},
      {"name of quotes only", "\"\" <ann@example.org>", M{{"", "ann@example.org"}}},
      {"nothing before the brackets", "<ann@example.org>", M{{"", "ann@example.org"}}},
      {"a word without @ disappears", "Ann, bob@example.org", M{{"", "bob@example.org"}}},
      {"bare address with a space", "ann lee@example.org", M{}},
      {"text after the closing bracket", "Ann <ann@example.org> (work)", M{{"Ann", "ann@example.org"}}},
      {"bracketed text without @ read bare", "ann@example.org <Ann>", M{}},
      {"bracketed text without @, bare form fits", "<ann@example.org", M{{"", "ann@example.org"}}},
      {"separators inside brackets", "Ann <ann,x;y\n@example.org>", M{{"Ann", "ann,x;y@example.org"}}},
      {"semicolons and line feeds separate", "a@x.org;b@x.org\nc@x.org",
       M{{"", "a@x.org"}, {"", "b@x.org"}, {"", "c@x.org"}}},
      {"empty entries skipped", "a@x.org, ,  ;\n, b@x.org", M{{"", "a@x.org"}, {"", "b@x.org"}}},
      {"duplicates kept", "a@x.org, a@x.org", M{{"", "a@x.org"}, {"", "a@x.org"}}},
      {"control characters dropped", "An\tn <a\r@x.org>", M{{"Ann", "a@x.org"}}},
      {"C1 control dropped", "Ann\xC2\x85 <a@x.org>", M{{"Ann", "a@x.org"}}},
      {"case kept", "ANN@Example.ORG", M{{"", "ANN@Example.ORG"}}},
      {"group label stays with the next entry", "Team: a@x.org, b@x.org;", M{{"", "b@x.org"}}},
      {"comma inside quotes does not split", "\"a,b\"@x.org", M{{"", "a,b\"@x.org"}}},
      {"unicode white space trimmed",
       "\xE3\x80\x80"
       "a@x.org\xC2\xA0",
       M{{"", "a@x.org"}}},
      {"quoted angle bracket is ordinary", "\"A <b>\" <a@x.org>", M{{"A <b>", "a@x.org"}}},
      {"empty text", "", M{}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_address_list(c.text), c.want) << c.name;
}

TEST(AddressList, DisplayText) {
  struct Case {
    std::vector<Mailbox> list;
    const char* want;
  };
  const Case cases[] = {
      {{}, ""},
      {{{"", "a@x"}}, "a@x"},
      {{{"a@x", "a@x"}}, "a@x"},
      {{{"Ann", "a@x"}, {"Bo", "b@x"}}, "Ann <a@x>, Bo <b@x>"},
      {{{"Doe, Jane", "j@x"}}, "\"Doe, Jane\" <j@x>"},
      {{{"The \"Boss\"", "b@x"}}, "\"The 'Boss'\" <b@x>"},
      {{{"a<b", "c@x"}}, "\"a<b\" <c@x>"},
      {{{"Name only", ""}}, "Name only <>"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_address_list(c.list), c.want) << c.want;
}

}  // namespace
}  // namespace qs
