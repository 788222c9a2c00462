/*
 * Holds the language rows and picks one for a Windows LANGID. The lookup goes from specific to
 * general: exact identifiers, then the family that shares primary language 0x1A, then the low 10
 * bits matched against the table. A row's position is its identity, so the numbers written in the
 * lookup must stay in step with the table's order. Row 0 is both the "Other" entry and the answer
 * when nothing matches.
 */
#include "env/language_table.h"

namespace env {

// Inserting, removing or moving a row shifts the indexes after it. The lookup below names rows 1
// to 13, 25, 29 and 80 by number, so those literals would have to change too.
const LanguageRow LanguageTable[kLanguageCount] = {
    {"other", "Other", 0},
    {"en", "English", 0x09},
    {"fr", "French", 0x0C},
    {"de", "German", 0x07},
    {"it", "Italian", 0x10},
    {"jp", "Japanese", 0x11},
    {"es", "Spanish", 0x0A},
    {"pt", "Portuguese", 0x16},
    {"nl", "Dutch", 0x13},
    {"ko", "Korean", 0},
    {"ru", "Russian", 0x19},
    {"cs", "Czech", 0},
    {"zh", "Simplified Chinese", 0x04},
    {"tw", "Traditional Chinese", 0},
    {"af", "Afrikaans", 0x36},
    {"sq", "Albanian", 0x1C},
    {"am", "Amharic", 0x5E},
    {"ar", "Arabic", 0x01},
    {"hy", "Armenian", 0x2B},
    {"as", "Assamese", 0x4D},
    {"ba", "Bashkir", 0x6D},
    {"eu", "Basque", 0x2D},
    {"be", "Belarusian", 0x23},
    {"bn", "Bengali", 0x45},
    {"br", "Breton", 0x7E},
    {"bs", "Bosnian", 0},
    {"bg", "Bulgarian", 0x02},
    {"ca", "Catalan", 0x03},
    {"co", "Corsican", 0x83},
    {"hr", "Croatian", 0},
    {"da", "Danish", 0x06},
    {"dv", "Divehi", 0x65},
    {"et", "Estonian", 0x25},
    {"fi", "Finnish", 0x0B},
    {"fy", "Frisian", 0x62},
    {"gl", "Galician", 0x56},
    {"ka", "Georgian", 0x37},
    {"el", "Greek", 0x08},
    {"kl", "Greenlandic", 0x6F},
    {"gu", "Gujarati", 0x47},
    {"ha", "Hausa", 0x68},
    {"he", "Hebrew", 0x0D},
    {"hi", "Hindi", 0x39},
    {"hu", "Hungarian", 0x0E},
    {"is", "Icelandic", 0x0F},
    {"ig", "Igbo", 0x70},
    {"id", "Indonesian", 0x21},
    {"iu", "Inuktitut", 0x5D},
    {"ga", "Irish", 0x3C},
    {"kn", "Kannada", 0x4B},
    {"ks", "Kashmiri", 0x60},
    {"kk", "Kazakh", 0x3F},
    {"km", "Khmer", 0x53},
    {"rw", "Kinyarwanda", 0x87},
    {"ky", "Kyrgyz", 0x40},
    {"lo", "Lao", 0x54},
    {"lv", "Latvian", 0x26},
    {"lt", "Lithuanian", 0x27},
    {"lb", "Luxembourgish", 0x6E},
    {"mk", "Macedonian", 0x2F},
    {"ms", "Malay", 0x3E},
    {"ml", "Malayalam", 0x4C},
    {"mt", "Maltese", 0x3A},
    {"mi", "Maori", 0x81},
    {"mr", "Marathi", 0x4E},
    {"mn", "Mongolian", 0x50},
    {"ne", "Nepali", 0x61},
    {"no", "Norwegian", 0x14},
    {"oc", "Occitan", 0x82},
    {"or", "Oriya", 0x48},
    {"ps", "Pashto", 0x63},
    {"fa", "Persian", 0x29},
    {"pl", "Polish", 0x15},
    {"pa", "Punjabi", 0x46},
    {"qu", "Quechua", 0x6B},
    {"ro", "Romanian", 0x18},
    {"rm", "Romansh", 0x17},
    {"se", "Sami", 0x3B},
    {"sa", "Sanskrit", 0x4F},
    {"gd", "Scottish Gaelic", 0x91},
    {"sr", "Serbian", 0},
    {"sd", "Sindhi", 0x59},
    {"si", "Sinhalese", 0x5B},
    {"sk", "Slovak", 0x1B},
    {"sl", "Slovenian", 0x24},
    {"st", "Sotho", 0x6C},
    {"sw", "Swahili", 0x41},
    {"sv", "Swedish", 0x1D},
    {"tg", "Tajik", 0x28},
    {"ta", "Tamil", 0x49},
    {"tt", "Tatar", 0x44},
    {"te", "Telugu", 0x4A},
    {"th", "Thai", 0x1E},
    {"bo", "Tibetan", 0x51},
    {"tn", "Tswana", 0x32},
    {"tr", "Turkish", 0x1F},
    {"tk", "Turkmen", 0x42},
    {"ug", "Uighur", 0x80},
    {"uk", "Ukrainian", 0x22},
    {"ur", "Urdu", 0x20},
    {"uz", "Uzbek", 0x43},
    {"vi", "Vietnamese", 0x2A},
    {"cy", "Welsh", 0x52},
    {"wo", "Wolof", 0x88},
    {"xh", "Xhosa", 0x34},
    {"yi", "Yiddish", 0x78},
    {"yo", "Yoruba", 0x6A},
    {"zu", "Zulu", 0x35},
};

// index must be 0 to kLanguageCount - 1, as neither accessor checks it.
std::string LanguageCode(std::int32_t index) { return LanguageTable[index].code; }
std::string LanguageName(std::int32_t index) { return LanguageTable[index].name; }

std::int32_t LanguageIndexFromLangId(std::uint16_t langId) {
  // Exact identifiers whose row the primary language alone could not give. 0x0404 and 0x0804 share
  // primary 0x04 but select Traditional (13) and Simplified Chinese (12); Korean (9) and Czech
  // (11) have no primary in the table and are found only here.
  static constexpr struct {
    std::uint16_t langId;
    std::int32_t index;
  } kFullIds[] = {
      {0x0404, 13}, {0x0405, 11}, {0x0407, 3}, {0x0409, 1},  {0x040C, 2},  {0x0410, 4},
      {0x0411, 5},  {0x0412, 9},  {0x0413, 8}, {0x0416, 7},  {0x0419, 10}, {0x0804, 12},
      {0x080A, 6},  {0x0816, 7},  {0x0C04, 13}, {0x0C0A, 6}, {0x1004, 12}, {0x1404, 13},
  };
  for (const auto& row : kFullIds)
    if (row.langId == langId) return row.index;

  // The low 10 bits drop the country part: 0x0C07 & 0x3FF = 0x07, which selects German like 0x0407
  // does.
  const std::uint16_t primary = langId & 0x3FF;
  // Croatian, Bosnian and Serbian share this primary language, so the full identifier decides: 29,
  // 25 and 80 in the order of the cases. No table row carries 0x1A, and an unlisted member of the
  // family gives 0.
  if (primary == 0x1A) {
    switch (langId) {
      case 0x041A: case 0x101A: return 29;
      case 0x141A: case 0x201A: return 25;
      case 0x081A: case 0x0C1A: case 0x181A: case 0x1C1A:
      case 0x241A: case 0x281A: case 0x2C1A: case 0x301A: return 80;
      default: return 0;
    }
  }
  // Rows without a primary language (0) are reached by full identifiers only.
  if (primary == 0) return 0;
  // The first matching row wins, so two rows with the same primary language would leave the later
  // one unreachable from here.
  for (std::int32_t i = 1; i < kLanguageCount; ++i)
    if (LanguageTable[i].primaryLanguage == primary) return i;
  return 0;
}

}  // namespace env
