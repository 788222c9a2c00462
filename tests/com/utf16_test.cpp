#include "com/utf16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace com {
namespace {

TEST(Utf16Length, CountsCodeUnits) {
  const struct {
    std::string text;
    std::size_t units;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9", 1},               // é
      {"\xE2\x82\xAC", 1},           // €
      {"\xF0\x9F\x98\x80", 2},       // 😀 needs a surrogate pair
      {"\xFF", 1},                   // invalid byte
      {"\xE2\x82", 2},               // truncated sequence: two invalid bytes
      {"\xED\xA0\x80", 3},           // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Utf16Length(c.text), c.units);
  }
}

TEST(CompareUtf16, OrdersByUtf16CodeUnitsNotCodePoints) {
  // U+FF21 (a single unit 0xFF21) sorts after U+1F600 (units 0xD83D 0xDE00)
  // in UTF-16, the reverse of their code point (and UTF-8 byte) order.
  const std::string fullwidthA = "\xEF\xBC\xA1";
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_LT(CompareUtf16(emoji, fullwidthA), 0);
  EXPECT_GT(std::string(emoji).compare(fullwidthA), 0);

  const struct {
    std::string a, b;
    int sign;
  } cases[] = {
      {"", "", 0},           {"a", "", 1},        {"", "a", -1},   {"B", "a", -1},  // ordinal: 'B' < 'a'
      {"ab", "abc", -1},     {"osbits", "lang", 1}, {"\xFF", "\xFE", 1},
      {"\xFF", "\xEF\xBC\xA1", -1},  // an invalid byte sorts as 0xDCFF, below 0xFF21
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    const int r = CompareUtf16(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(CompareUtf16, KeepsDistinctInvalidTextsDistinctInAMap) {
  std::map<std::string, int, Utf16Less> map;
  const std::vector<std::string> keys = {"\xFF", "\xFE", "\xC3", "\xC3\xA9", "\xED\xA0\x80", "x"};
  for (std::size_t i = 0; i < keys.size(); ++i) map[keys[i]] = static_cast<int>(i);
  EXPECT_EQ(map.size(), keys.size());
}

TEST(IsValidUtf8, RejectsMalformedSequences) {
  EXPECT_TRUE(IsValidUtf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  for (const std::string bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(IsValidUtf8(bad));
  }
}

TEST(Utf16Conversion, RoundTripsAndRefusesMalformedText) {
  const std::string text = "P-\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const auto units = Utf8ToUtf16(text);
  ASSERT_TRUE(units.has_value());
  EXPECT_EQ(*units, (std::u16string{u'P', u'-', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(Utf16ToUtf8(*units), text);
  EXPECT_FALSE(Utf8ToUtf16("\xC0\xAF").has_value());
  for (const std::u16string& bad : {std::u16string{0xD83D}, std::u16string{0xDE00, u'a'}, std::u16string{0xD83D, u'a'}}) {
    EXPECT_FALSE(Utf16ToUtf8(bad).has_value());
  }
}

}  // namespace
}  // namespace com
