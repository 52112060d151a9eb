#include <gtest/gtest.h>

#include "util/text.hpp"

namespace qs {
namespace {

TEST(TruncateChars, CountsScalarValuesNotBytes) {
  struct Case {
    const char* in;
    size_t n;
    const char* out;
  } cases[] = {
      {"hello", 3, "hel"}, {"hello", 10, "hello"}, {"Café!", 4, "Café"}, {"😀😀", 1, "😀"}, {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.in, c.n), c.out) << c.in;
}

TEST(Base64, StandardRoundTripAndStrictDecoding) {
  EXPECT_EQ(base64_encode("any carnal pleas"), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_EQ(base64_decode("YW55IGNhcm5hbCBwbGVhcw==").value(), "any carnal pleas");
  EXPECT_FALSE(base64_decode("YW55IGNhcm5hbCBwbGVhcw").has_value());    // padding required
  EXPECT_FALSE(base64_decode("YW55IGNhcm5hbCBwbGVhcx==").has_value());  // non-zero trailing bits
  EXPECT_FALSE(base64_decode("YW5 5").has_value());
  EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
}

TEST(Hex, LowerCaseRoundTrip) {
  EXPECT_EQ(to_hex(std::string_view("\x00\xab\xff", 3)), "00abff");
  EXPECT_EQ(from_hex("00ABff").value(), std::string("\x00\xab\xff", 3));
  EXPECT_FALSE(from_hex("0g").has_value());
}

TEST(TrimUnicode, RemovesUnicodeWhiteSpace) { EXPECT_EQ(trim_unicode("\xC2\xA0 abc\r\n\xE3\x80\x80"), "abc"); }

}  // namespace
}  // namespace qs
