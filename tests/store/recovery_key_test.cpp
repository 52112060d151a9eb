#include "store/recovery_key.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "store/texts.hpp"
#include "util/app_error.hpp"

namespace qs {
namespace {

// What parse_recovery_key answers: the core, or the error sentence.
std::string parse_result(std::string_view typed) {
  try {
    return parse_recovery_key(typed);
  } catch (const AppError& e) {
    return e.what();
  }
}

std::string strip_dashes(std::string s) {
  std::erase(s, '-');
  return s;
}

// A fixed core with both 0 and 1 in it, for the look-alike cases.
constexpr std::string_view kCore = "0123456789ABCDEFGHJKMNPQRS";

TEST(RecoveryKey, NewKeysHaveSevenGroupsOfFourAndParseBackToTheirCore) {
  const std::regex shape("^([0-9A-HJKMNP-TV-Z]{4}-){6}[0-9A-HJKMNP-TV-Z]{4}$");
  std::vector<std::set<char>> seen(26);
  for (int i = 0; i < 300; ++i) {
    std::string key = new_recovery_key();
    ASSERT_EQ(key.size(), 34u);
    ASSERT_TRUE(std::regex_match(key, shape)) << key;
    std::string core = strip_dashes(key).substr(0, 26);
    EXPECT_EQ(parse_result(key), core);
    for (size_t p = 0; p < 26; ++p) seen[p].insert(core[p]);
  }
  // Every position carries random bits: a slip in the bit slicing would freeze one.
  for (size_t p = 0; p < 26; ++p) EXPECT_GT(seen[p].size(), 8u) << "position " << p;
}

TEST(RecoveryKey, CheckCharactersFollowTheWeightedSum) {
  std::string zeros(26, '0');
  // 14·1 + 25·8 + 26·31 = 1020 = 31·32 + 28 → "Z", "W".
  std::string sum_1020 = zeros;
  sum_1020[13] = '1';
  sum_1020[24] = '8';
  sum_1020[25] = 'Z';
  // 15·1 + 25·8 + 26·31 = 1021 wraps to 0.
  std::string sum_1021 = sum_1020;
  sum_1021[13] = '0';
  sum_1021[14] = '1';
  // Position 1 weighs 1, position 2 weighs 2.
  std::string first_is_one = zeros;
  first_is_one[0] = '1';
  std::string second_is_one = zeros;
  second_is_one[1] = '1';

  struct Case {
    const char* name;
    std::string core;
    std::string check;
  } cases[] = {
      {"all zeros", zeros, "00"},
      {"sum 1020", sum_1020, "ZW"},
      {"sum 1021 wraps", sum_1021, "00"},
      {"position 1 weighs 1", first_is_one, "01"},
      {"position 2 weighs 2", second_is_one, "02"},
      {"a character outside the alphabet counts 0", std::string(25, '0') + "U", "00"},
  };
  for (const Case& c : cases) EXPECT_EQ(recovery_check_chars(c.core), c.check) << c.name;
  EXPECT_EQ(format_recovery_key(sum_1020), "0000-0000-0000-0100-0000-0000-8ZZW");
}

TEST(RecoveryKey, ParsingForgivesCaseBlanksAndLookAlikes) {
  const std::string shown = format_recovery_key(kCore);
  const std::string plain = strip_dashes(shown);
  std::string lower = shown;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string spaced = shown;
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::string lines = shown;
  std::replace(lines.begin(), lines.end(), '-', '\n');
  std::string look_alike = shown;  // "0" typed as O / o, "1" as I / l
  look_alike[0] = 'O';
  look_alike[1] = 'l';

  struct Case {
    const char* name;
    std::string typed;
  } cases[] = {
      {"as shown", shown},
      {"lower case", lower},
      {"blanks for dashes", spaced},
      {"no separators", plain},
      {"split over lines", lines},
      {"CRLF line ends and tabs", "\t" + plain.substr(0, 14) + "\r\n" + plain.substr(14) + "\r\n"},
      {"O for 0 and l for 1", look_alike},
      {"o and i in lower case", "oi" + plain.substr(2)},
      {"I and L upper case", "0I" + plain.substr(2)},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_result(c.typed), kCore) << c.name;
}

TEST(RecoveryKey, ParsingRefusesTyposAndWrongLengths) {
  const std::string plain = strip_dashes(format_recovery_key(kCore));
  std::string changed_check = plain;
  changed_check[27] = changed_check[27] == 'A' ? 'B' : 'A';

  struct Case {
    const char* name;
    std::string typed;
    std::string_view error;
  } cases[] = {
      {"U inside", plain.substr(0, 5) + "U" + plain.substr(6), store_texts::kRecoveryTypo},
      {"U with a wrong count too", "U12", store_texts::kRecoveryTypo},
      {"a non-ASCII letter", "\xC3\xA4" + plain.substr(1), store_texts::kRecoveryTypo},
      {"an asterisk", plain.substr(0, 27) + "*", store_texts::kRecoveryTypo},
      {"an underscore separator", plain.substr(0, 4) + "_" + plain.substr(4), store_texts::kRecoveryTypo},
      {"check character changed", changed_check, store_texts::kRecoveryTypo},
      {"27 characters", plain.substr(0, 27), store_texts::kRecoveryLength},
      {"29 characters", plain + "0", store_texts::kRecoveryLength},
      {"nothing typed", "", store_texts::kRecoveryLength},
      {"only separators", " - \n", store_texts::kRecoveryLength},
      {"very long input", std::string(5000, '0'), store_texts::kRecoveryLength},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_result(c.typed), c.error) << c.name;
}

TEST(RecoveryKey, AnySingleChangedCoreCharacterIsCaught) {
  const std::string check = recovery_check_chars(kCore);
  for (size_t pos = 0; pos < 26; ++pos) {
    for (char c : kRecoveryAlphabet) {
      if (c == kCore[pos]) continue;
      std::string typed(kCore);
      typed[pos] = c;
      ASSERT_EQ(parse_result(typed + check), store_texts::kRecoveryTypo) << pos << " " << c;
    }
  }
}

}  // namespace
}  // namespace qs
