#include "env/language_table.h"

#include <gtest/gtest.h>

#include <set>

namespace env {
namespace {

TEST(LanguageTable, HoldsTheProgramsVocabulary) {
  std::set<std::string> codes;
  for (std::int32_t i = 0; i < kLanguageCount; ++i) codes.insert(LanguageCode(i));
  EXPECT_EQ(codes.size(), static_cast<std::size_t>(kLanguageCount));  // codes are unique
  const struct {
    std::int32_t index;
    const char* code;
    const char* name;
  } rows[] = {{0, "other", "Other"},       {1, "en", "English"},         {5, "jp", "Japanese"},
              {13, "tw", "Traditional Chinese"}, {29, "hr", "Croatian"}, {80, "sr", "Serbian"},
              {82, "si", "Sinhalese"},     {107, "zu", "Zulu"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(LanguageCode(r.index), r.code);
    EXPECT_EQ(LanguageName(r.index), r.name);
  }
}

TEST(LanguageIndexFromLangId, MapsFullIdentifiersFamiliesAndPrimaryLanguages) {
  const struct {
    std::uint16_t langId;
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
    SCOPED_TRACE(c.langId);
    EXPECT_EQ(LanguageIndexFromLangId(c.langId), c.index);
  }
}

}  // namespace
}  // namespace env
