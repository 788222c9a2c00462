// Stored names to paths: decoding and the containment rule, as pure
// functions (what the files on disk become is in unzip_to_folder_test).
#include "zip/entry_name.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>

namespace {

using Components = std::optional<std::vector<std::string>>;

TEST(EntryNameTest, CodePage437MatchesTheSystemConverter) {
  iconv_t converter = iconv_open("UTF-8", "CP437");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
  // Bytes below 0x80 are left out; the upper half is where the code page departs from ASCII.
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    // iconv moves the pointers and lowers the counts it is given, so it gets copies rather than
    // the arrays.
    char* inPtr = in;
    char* outPtr = out;
    std::size_t inLeft = 1, outLeft = sizeof out;
    ASSERT_NE(iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft), static_cast<std::size_t>(-1));
    // The output length is what iconv used up: byte 0x82 becomes C3 A9, outLeft drops from 8 to 6,
    // and two bytes are compared.
    EXPECT_EQ(zip::Cp437ToUtf8(std::string(1, in[0])), std::string(out, sizeof out - outLeft)) << "byte " << byte;
  }
  iconv_close(converter);
}

TEST(EntryNameTest, DecodingTakesUtf8AsItIsAndReadsOtherBytesAsCodePage437) {
  struct Case {
    std::string stored;
    bool utf8Flag;
    std::optional<std::string> name;
  };
  // The flag decides what invalid UTF-8 means: without it the bytes are read as code page 437,
  // with it the name is refused. The cut to 259 bytes comes first, so 258 letters and a two-byte
  // character lose the final A9, and the lone C3 is then read as a code page character.
  const Case cases[] = {
      {"plain/name.txt", false, "plain/name.txt"},
      {"\xE6\x97\xA5", false, "\xE6\x97\xA5"},
      {"\xE6\x97\xA5", true, "\xE6\x97\xA5"},
      {"caf\x82", false, "caf\xC3\xA9"},
      {"caf\x82", true, std::nullopt},
      {std::string(300, 'n'), false, std::string(259, 'n')},
      // a cut through a character leaves bytes that are not UTF-8
      {std::string(258, 'n') + "\xC3\xA9", false, std::string(258, 'n') + "\xE2\x94\x9C"},
  };
  for (const Case& c : cases) EXPECT_EQ(zip::DecodeEntryName(c.stored, c.utf8Flag), c.name) << c.stored;
}

TEST(EntryNameTest, ComponentsStayBelowTheDestination) {
  // An empty list and nullopt differ: the first is the destination itself, the second a refusal. A
  // ".." removes the component before it and is refused when none is left, so in "a/../../b" the
  // first one removes a and the second fails, although b follows.
  const std::pair<std::string, Components> cases[] = {
      {"a/b/c.txt", std::vector<std::string>{"a", "b", "c.txt"}},
      {"a\\b\\c.txt", std::vector<std::string>{"a", "b", "c.txt"}},
      {"a//./b/", std::vector<std::string>{"a", "b"}},
      {"a/../b", std::vector<std::string>{"b"}},
      {"a/..", std::vector<std::string>{}},
      {"", std::vector<std::string>{}},
      {"ab:c", std::vector<std::string>{"ab:c"}},  // a plain name here, not a drive
      {"a:b", std::nullopt},                       // relative to drive a:
      {"..", std::nullopt},
      {"a/../../b", std::nullopt},
      {"..\\b", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\\\server\\share", std::nullopt},
      {"C:", std::nullopt},
      {"z:/x", std::nullopt},
  };
  for (const auto& [name, components] : cases) EXPECT_EQ(zip::ContainedComponents(name), components) << name;
}

}  // namespace
