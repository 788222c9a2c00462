/*
 * Pins the language table from two sides, by row and by 16-bit language identifier. The first test
 * holds its own copy of the rows, compares code, name and primary language position by position,
 * and then sends the primary languages back through the lookup to show that table and lookup
 * agree. The second test gives the lookup chosen identifiers and expects a row index, covering
 * whole matches, matches by primary language and the fall to row 0. Both name rows by index, so a
 * row moved or put in between shifts what they expect.
 */
#include "env/language_table.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>

namespace env {
namespace {

// Every row with all its columns, in order: the index is what the context
// stores, the code what the page reads, the name what the reports carry and
// the primary language what a user's language maps from.
TEST(LanguageTable, HoldsTheProgramsVocabulary) {
  // Row 0 is the answer when nothing matches; these rows are reached only
  // through whole language identifiers.
  constexpr std::uint16_t kDefaultRow = 0, kFullIdentifiersOnly = 0;
  // Position in this array is the expected index, and the numbers at the line ends are a reading
  // aid that no check covers. Putting a language between two others renumbers all rows after it,
  // and with them every index already stored; adding at the end does not.
  const struct {
    // The table's own codes, not ISO 639-1 throughout: Japanese is "jp" where the standard has
    // "ja", and Traditional Chinese is "tw", which is no Chinese language code there.
    const char* code;
    const char* name;
    // Zero means that no primary language leads to this row. Bosnian, Croatian and Serbian need
    // that because they share 0x1A, as 0x141A, 0x041A and 0x241A in the next test show: the low
    // ten bits alone cannot tell which of the three is meant.
    std::uint16_t primaryLanguage;
  } expected[] = {
      {"other", "Other", kDefaultRow},                      // 0
      {"en", "English", 0x09},                              // 1
      {"fr", "French", 0x0C},                               // 2
      {"de", "German", 0x07},                               // 3
      {"it", "Italian", 0x10},                              // 4
      {"jp", "Japanese", 0x11},                             // 5
      {"es", "Spanish", 0x0A},                              // 6
      {"pt", "Portuguese", 0x16},                           // 7
      {"nl", "Dutch", 0x13},                                // 8
      {"ko", "Korean", kFullIdentifiersOnly},               // 9
      {"ru", "Russian", 0x19},                              // 10
      {"cs", "Czech", kFullIdentifiersOnly},                // 11
      {"zh", "Simplified Chinese", 0x04},                   // 12
      {"tw", "Traditional Chinese", kFullIdentifiersOnly},  // 13
      {"af", "Afrikaans", 0x36},                            // 14
      {"sq", "Albanian", 0x1C},                             // 15
      {"am", "Amharic", 0x5E},                              // 16
      {"ar", "Arabic", 0x01},                               // 17
      {"hy", "Armenian", 0x2B},                             // 18
      {"as", "Assamese", 0x4D},                             // 19
      {"ba", "Bashkir", 0x6D},                              // 20
      {"eu", "Basque", 0x2D},                               // 21
      {"be", "Belarusian", 0x23},                           // 22
      {"bn", "Bengali", 0x45},                              // 23
      {"br", "Breton", 0x7E},                               // 24
      {"bs", "Bosnian", kFullIdentifiersOnly},              // 25
      {"bg", "Bulgarian", 0x02},                            // 26
      {"ca", "Catalan", 0x03},                              // 27
      {"co", "Corsican", 0x83},                             // 28
      {"hr", "Croatian", kFullIdentifiersOnly},             // 29
      {"da", "Danish", 0x06},                               // 30
      {"dv", "Divehi", 0x65},                               // 31
      {"et", "Estonian", 0x25},                             // 32
      {"fi", "Finnish", 0x0B},                              // 33
      {"fy", "Frisian", 0x62},                              // 34
      {"gl", "Galician", 0x56},                             // 35
      {"ka", "Georgian", 0x37},                             // 36
      {"el", "Greek", 0x08},                                // 37
      {"kl", "Greenlandic", 0x6F},                          // 38
      {"gu", "Gujarati", 0x47},                             // 39
      {"ha", "Hausa", 0x68},                                // 40
      {"he", "Hebrew", 0x0D},                               // 41
      {"hi", "Hindi", 0x39},                                // 42
      {"hu", "Hungarian", 0x0E},                            // 43
      {"is", "Icelandic", 0x0F},                            // 44
      {"ig", "Igbo", 0x70},                                 // 45
      {"id", "Indonesian", 0x21},                           // 46
      {"iu", "Inuktitut", 0x5D},                            // 47
      {"ga", "Irish", 0x3C},                                // 48
      {"kn", "Kannada", 0x4B},                              // 49
      {"ks", "Kashmiri", 0x60},                             // 50
      {"kk", "Kazakh", 0x3F},                               // 51
      {"km", "Khmer", 0x53},                                // 52
      {"rw", "Kinyarwanda", 0x87},                          // 53
      {"ky", "Kyrgyz", 0x40},                               // 54
      {"lo", "Lao", 0x54},                                  // 55
      {"lv", "Latvian", 0x26},                              // 56
      {"lt", "Lithuanian", 0x27},                           // 57
      {"lb", "Luxembourgish", 0x6E},                        // 58
      {"mk", "Macedonian", 0x2F},                           // 59
      {"ms", "Malay", 0x3E},                                // 60
      {"ml", "Malayalam", 0x4C},                            // 61
      {"mt", "Maltese", 0x3A},                              // 62
      {"mi", "Maori", 0x81},                                // 63
      {"mr", "Marathi", 0x4E},                              // 64
      {"mn", "Mongolian", 0x50},                            // 65
      {"ne", "Nepali", 0x61},                               // 66
      {"no", "Norwegian", 0x14},                            // 67
      {"oc", "Occitan", 0x82},                              // 68
      {"or", "Oriya", 0x48},                                // 69
      {"ps", "Pashto", 0x63},                               // 70
      {"fa", "Persian", 0x29},                              // 71
      {"pl", "Polish", 0x15},                               // 72
      {"pa", "Punjabi", 0x46},                              // 73
      {"qu", "Quechua", 0x6B},                              // 74
      {"ro", "Romanian", 0x18},                             // 75
      {"rm", "Romansh", 0x17},                              // 76
      {"se", "Sami", 0x3B},                                 // 77
      {"sa", "Sanskrit", 0x4F},                             // 78
      {"gd", "Scottish Gaelic", 0x91},                      // 79
      {"sr", "Serbian", kFullIdentifiersOnly},              // 80
      {"sd", "Sindhi", 0x59},                               // 81
      {"si", "Sinhalese", 0x5B},                            // 82
      {"sk", "Slovak", 0x1B},                               // 83
      {"sl", "Slovenian", 0x24},                            // 84
      {"st", "Sotho", 0x6C},                                // 85
      {"sw", "Swahili", 0x41},                              // 86
      {"sv", "Swedish", 0x1D},                              // 87
      {"tg", "Tajik", 0x28},                                // 88
      {"ta", "Tamil", 0x49},                                // 89
      {"tt", "Tatar", 0x44},                                // 90
      {"te", "Telugu", 0x4A},                               // 91
      {"th", "Thai", 0x1E},                                 // 92
      {"bo", "Tibetan", 0x51},                              // 93
      {"tn", "Tswana", 0x32},                               // 94
      {"tr", "Turkish", 0x1F},                              // 95
      {"tk", "Turkmen", 0x42},                              // 96
      {"ug", "Uighur", 0x80},                               // 97
      {"uk", "Ukrainian", 0x22},                            // 98
      {"ur", "Urdu", 0x20},                                 // 99
      {"uz", "Uzbek", 0x43},                                // 100
      {"vi", "Vietnamese", 0x2A},                           // 101
      {"cy", "Welsh", 0x52},                                // 102
      {"wo", "Wolof", 0x88},                                // 103
      {"xh", "Xhosa", 0x34},                                // 104
      {"yi", "Yiddish", 0x78},                              // 105
      {"yo", "Yoruba", 0x6A},                               // 106
      {"zu", "Zulu", 0x35},                                 // 107
  };
  // Must stop the test, so ASSERT and not EXPECT: the loop below runs to kLanguageCount and would
  // read past the end of expected if the table had more than its 108 rows.
  ASSERT_EQ(std::size(expected), static_cast<std::size_t>(kLanguageCount));
  for (std::int32_t i = 0; i < kLanguageCount; ++i) {
    SCOPED_TRACE(i);
    const auto& row = expected[i];
    // Text is compared by content as long as LanguageCode and LanguageName return a string type.
    // If they returned char pointers, EXPECT_EQ would compare two addresses instead.
    EXPECT_EQ(LanguageCode(i), row.code);
    EXPECT_EQ(LanguageName(i), row.name);
    EXPECT_EQ(LanguageTable[i].primaryLanguage, row.primaryLanguage);
    // The row is the one its primary language selects, with a sublanguage
    // that no whole identifier of the table has: no earlier row takes it.
    if (row.primaryLanguage != 0) {
      // 0xFC00 sets all six sublanguage bits and leaves the low ten for the primary language:
      // English, 0x09, becomes 0xFC09 and has to come back as row 1. One identifier gives one
      // index, so two rows with the same nonzero primary language could not both pass.
      EXPECT_EQ(LanguageIndexFromLangId(static_cast<std::uint16_t>(0xFC00 | row.primaryLanguage)), i);
    }
  }
  // A set keeps one copy of equal strings, so two rows sharing a code would leave 107 entries
  // instead of 108.
  std::set<std::string> codes;
  for (std::int32_t i = 0; i < kLanguageCount; ++i) codes.insert(LanguageCode(i));
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(kLanguageCount));  // codes are unique
}

// An identifier holds the primary language in its low ten bits and the sublanguage in the upper
// six: 0x0809 is sublanguage 2 of primary language 0x09. A whole match has to win over the primary
// language, or 0x0404 would give row 12 through 0x04 instead of row 13.
TEST(LanguageIndexFromLangId, MapsFullIdentifiersFamiliesAndPrimaryLanguages) {
  const struct {
    std::uint16_t langId;
    // A row of the table above, as a bare number. The last cases expect 0 for two reasons: 0x0000
    // and 0x0400 have primary language 0 and must not land on a row that stores 0, such as 9 or
    // 11, while 0x007F and 0xFFFF have a primary language that no row holds.
    std::int32_t index;
  } cases[] = {
      {0x0C04, 13},  // Chinese (Hong Kong): Traditional Chinese
      {0x0404, 13}, {0x1404, 13}, {0x0804, 12}, {0x1004, 12},
      {0x0004, 12},  // other Chinese identifiers fall to the primary language
      {0x0809, 1},   // English (United Kingdom) by its primary language
      {0x0405, 11},  // Czech only by its full identifier
      {0x0805, 0},
      {0x0412, 9},  {0x0812, 0},  // Korean likewise
      {0x041A, 29}, {0x101A, 29}, {0x141A, 25}, {0x201A, 25},
      {0x241A, 80}, {0x281A, 80}, {0x081A, 80}, {0x301A, 80},
      {0x001A, 0},  {0x7C1A, 0},  // the family without a known member
      {0x0407, 3},  {0x0807, 3},  {0x0C07, 3},
      {0x0416, 7},  {0x0816, 7},  {0x0C0A, 6},  {0x040A, 6},
      {0x0414, 67}, {0x0814, 67},  // Norwegian, both forms
      {0x0491, 79}, {0x0488, 103},
      {0x0000, 0},  {0x0400, 0},  {0x007F, 0},  {0xFFFF, 0},
  };
  for (const auto& c : cases) {
    // Prints the identifier in decimal, so a failure for 0x0C04 is reported as 3076.
    SCOPED_TRACE(c.langId);
    EXPECT_EQ(LanguageIndexFromLangId(c.langId), c.index);
  }
}

}  // namespace
}  // namespace env
