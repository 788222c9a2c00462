/*
 * Checks how POSIX locale names become Windows language identifiers, two-letter territories and
 * numeric nation ids. The language tests are tables of name and identifier run through one shared
 * helper, each table covering one part of the name: language, territory, codeset, modifier, or
 * what happens when a part is absent or unknown. The territory and nation tests cover their
 * functions alone, and the last test joins them as a caller would, feeding the territory cut from
 * a locale name to the nation lookup.
 */
#include "env/locale_ids.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace env {
namespace {

struct LangIdCase {
  const char* locale;
  // Sublanguage in the upper six bits, primary language in the lower ten; 0 when the name holds no
  // known language.
  std::uint16_t langId;
};

// Takes a pointer range so that tables of different lengths can share it. A mismatch is recorded
// and the loop goes on, so one run shows all wrong names of a table.
void ExpectLangIds(const LangIdCase* begin, const LangIdCase* end) {
  for (const LangIdCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(c->locale);
    EXPECT_EQ(LangIdFromLocaleName(c->locale), c->langId);
  }
}

// Territory and language choose together. Bosnia gives 0x101A with Croatian, 0x141A with Bosnian
// and 0x1C1A with Serbian: the same primary language 0x1A under sublanguages 4, 5 and 7.
TEST(LangIdFromLocaleName, GivesThePublishedIdentifierOfEachLocale) {
  const LangIdCase cases[] = {
      {"de_DE", 0x0407}, {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de_LU", 0x1007},
      {"de_LI", 0x1407}, {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09},
      {"en_CA", 0x1009}, {"en_IE", 0x1809}, {"en_IN", 0x4009}, {"en_HK", 0x3C09},
      {"en_ZA", 0x1C09}, {"en_NZ", 0x1409}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04},
      {"zh_CN", 0x0804}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404}, {"pt_BR", 0x0416},
      {"pt_PT", 0x0816}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es_AR", 0x2C0A},
      {"es_US", 0x540A}, {"es_CU", 0x5C0A}, {"fr_FR", 0x040C}, {"fr_CA", 0x0C0C},
      {"fr_BE", 0x080C}, {"fr_CH", 0x100C}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412},
      {"cs_CZ", 0x0405}, {"ru_RU", 0x0419}, {"it_IT", 0x0410}, {"it_CH", 0x0810},
      {"nl_NL", 0x0413}, {"nl_BE", 0x0813}, {"ar_SA", 0x0401}, {"ar_EG", 0x0C01},
      {"ar_AE", 0x3801}, {"sv_FI", 0x081D}, {"hr_HR", 0x041A}, {"hr_BA", 0x101A},
      {"bs_BA", 0x141A}, {"sr_RS", 0x281A}, {"sr_ME", 0x2C1A}, {"sr_BA", 0x1C1A},
      {"sr_CS", 0x0C1A}, {"uz_UZ", 0x0443}, {"az_AZ", 0x042C}, {"bn_BD", 0x0845},
      {"bn_IN", 0x0445}, {"pa_PK", 0x0846}, {"ta_LK", 0x0849}, {"ur_IN", 0x0820},
      {"ti_ER", 0x0873}, {"tn_BW", 0x0832}, {"se_SE", 0x083B}, {"ms_BN", 0x083E},
      {"ga_IE", 0x083C}, {"gd_GB", 0x0491}, {"ka_GE", 0x0437}, {"hy_AM", 0x042B},
      {"sw_KE", 0x0441}, {"mn_MN", 0x0450}, {"dz_BT", 0x0C51}, {"iu_CA", 0x045D},
      {"st_ZA", 0x0430}, {"nso_ZA", 0x046C}, {"yi_US", 0x043D}, {"ks_IN", 0x0460},
  };
  ExpectLangIds(std::begin(cases), std::end(cases));
}

// Several codes may lead to one identifier: "qu_PE" and "quz_PE" both give 0x0C6B, and the old
// "ji" gives the 0x043D that "yi" gives above. Plain "no" counts as "nb", while "nn" has its own
// sublanguage.
TEST(LangIdFromLocaleName, ReadsThreeLetterAndOldLanguageCodes) {
  const LangIdCase cases[] = {
      {"fil_PH", 0x0464}, {"haw_US", 0x0475}, {"kok_IN", 0x0457}, {"quz_PE", 0x0C6B},
      {"qu_PE", 0x0C6B},  {"quz", 0x046B},    {"chr_US", 0x045C}, {"ckb_IQ", 0x0492},
      {"sah_RU", 0x0485}, {"hsb_DE", 0x042E}, {"dsb_DE", 0x082E}, {"smn_FI", 0x243B},
      {"iw_IL", 0x040D},  {"in_ID", 0x0421},  {"ji_US", 0x043D},  {"nb_NO", 0x0414},
      {"nn_NO", 0x0814},  {"no_NO", 0x0414},  {"syr", 0x045A},
  };
  ExpectLangIds(std::begin(cases), std::end(cases));
}

// A script modifier counts only where that language has an identifier for the script. "sr_RS"
// alone is Cyrillic, 0x281A, and "@latin" turns it into 0x241A; "hr_HR@latin" and "@euro" change
// nothing. With a territory that has no identifier, as in "sr_XK@cyrillic", the script still
// chooses among the language's defaults.
TEST(LangIdFromLocaleName, LetScriptModifiersChooseAndIgnoresTheRest) {
  const LangIdCase cases[] = {
      {"sr_RS@latin", 0x241A},
      {"sr_RS.UTF-8@latin", 0x241A},
      {"sr_RS@cyrillic", 0x281A},  // already Cyrillic
      {"sr_ME@cyrillic", 0x301A},
      {"sr_ME@latin", 0x2C1A},     // already Latin
      {"sr_BA@latin", 0x181A},
      {"sr_CS@latin", 0x081A},
      {"sr@cyrillic", 0x281A},
      {"sr@latin", 0x241A},
      {"sr_XK@cyrillic", 0x281A},  // no identifier for the territory
      {"bs_BA@cyrillic", 0x201A},
      {"uz_UZ@cyrillic", 0x0843},
      {"uz_UZ.UTF-8@cyrillic", 0x0843},
      {"uz@cyrillic", 0x0843},
      {"az_AZ@cyrillic", 0x082C},
      {"iu_CA@latin", 0x085D},
      {"ks_IN@devanagari", 0x0860},
      {"ca_ES@valencia", 0x0803},
      {"no_NO@nynorsk", 0x0814},
      {"SR_rs@LATIN", 0x241A},
      {"de_DE@euro", 0x0407},
      {"ca_ES@euro", 0x0403},
      {"be_BY@latin", 0x0423},     // no Latin Belarusian is published
      {"tt_RU.UTF-8@iqtelif", 0x0444},
      {"hr_HR@latin", 0x041A},
  };
  ExpectLangIds(std::begin(cases), std::end(cases));
}

// Hyphen and underscore both separate language from territory, but a hyphen after the dot belongs
// to the codeset: "de_DE.ISO-8859-15@euro" is still German in Germany.
TEST(LangIdFromLocaleName, IgnoresCaseCodesetAndTheSeparatorsKind) {
  const LangIdCase cases[] = {
      {"zh-TW", 0x0404},         {"zh-tw", 0x0404},      {"ZH_tw", 0x0404},
      {"En-Gb", 0x0809},         {"de_DE.UTF-8", 0x0407}, {"de_DE.utf8", 0x0407},
      {"de_DE.ISO-8859-15@euro", 0x0407}, {"PT_br.UTF-8", 0x0416}, {"es-mx", 0x080A},
  };
  ExpectLangIds(std::begin(cases), std::end(cases));
}

// The default is a choice per language, not sublanguage 1 throughout: "de" gives 0x0407, but "zh"
// gives 0x0804 and "es" 0x0C0A. For Serbian it also differs from the home territory, since "sr" is
// Latin, 0x241A, and "sr_RS" Cyrillic, 0x281A.
TEST(LangIdFromLocaleName, GivesTheLanguagesDefaultWithoutATerritory) {
  const LangIdCase cases[] = {
      {"de", 0x0407},       {"en", 0x0409},       {"zh", 0x0804},  {"pt", 0x0416},
      {"es", 0x0C0A},       {"sr", 0x241A},       {"ko", 0x0412},  {"ja", 0x0411},
      {"fr", 0x040C},       {"ar", 0x0401},       {"it", 0x0410},  {"nl", 0x0413},
      {"ru", 0x0419},       {"hr", 0x041A},       {"bs", 0x141A},  {"sv", 0x041D},
      {"ms", 0x043E},       {"uz", 0x0443},       {"az", 0x042C},  {"mn", 0x0450},
      {"se", 0x043B},       {"tn", 0x0432},       {"ti", 0x0473},  {"nb", 0x0414},
      {"de.UTF-8", 0x0407}, {"EN.utf8", 0x0409},  {"ca@valencia", 0x0803},
  };
  ExpectLangIds(std::begin(cases), std::end(cases));
}

// An unusable territory does not spoil a known language. That holds for real territories without
// an identifier, such as "ar_IN", and for ones not made of two letters, such as "es_419" and
// "de_DEU".
TEST(LangIdFromLocaleName, GivesTheLanguagesDefaultForAnUnpublishedTerritory) {
  const LangIdCase cases[] = {
      {"de_XX", 0x0407},  {"de_BE", 0x0407}, {"de_IT", 0x0407},  {"en_NG", 0x0409},
      {"en_DK", 0x0409},  {"ar_IN", 0x0401}, {"ar_SS", 0x0401},  {"ru_UA", 0x0419},
      {"sw_TZ", 0x0441},  {"sr_XK", 0x241A}, {"es_419", 0x0C0A}, {"de_DEU", 0x0407},
      {"sd_IN@devanagari", 0x0859}, {"fy_DE", 0x0462},
  };
  ExpectLangIds(std::begin(cases), std::end(cases));
}

// The language part has to match as a whole: "deutsch" and "de1_DE" are not cut down to "de". "eo"
// is a real language code, yet it has no identifier here and gives 0 like an invented one.
TEST(LangIdFromLocaleName, IsZeroForNoLanguage) {
  const LangIdCase cases[] = {
      {"", 0},        {"C", 0},         {"POSIX", 0},   {"C.UTF-8", 0},   {"C.utf8", 0},
      {"POSIX.UTF-8", 0}, {"xx_XX", 0}, {"eo", 0},      {"zz", 0},        {"_DE", 0},
      {"d", 0},       {"deutsch", 0},   {"@latin", 0},  {".UTF-8", 0},    {"de1_DE", 0},
      {"de DE", 0},   {"de:en", 0},
  };
  ExpectLangIds(std::begin(cases), std::end(cases));
}

// Two letters after the separator are needed; "DEU" and "419" give the empty string, not a
// shortened code. A territory without a language, "_DE", gives nothing either, and the hyphen in
// "de.UTF-8" must not be taken for the separator.
TEST(TerritoryOfLocaleName, GivesTheUpperCaseTerritory) {
  const struct {
    const char* locale;
    const char* territory;
  } cases[] = {
      {"de_DE.UTF-8", "DE"},
      {"zh-tw", "TW"},
      {"en_us.utf8", "US"},
      {"sr_RS@latin", "RS"},
      {"tt_RU.UTF-8@iqtelif", "RU"},
      {"fil_PH", "PH"},
      {"de", ""},
      {"de.UTF-8", ""},
      {"sr@latin", ""},
      {"C.UTF-8", ""},
      {"POSIX", ""},
      {"", ""},
      {"de_DEU", ""},
      {"es_419", ""},
      {"_DE", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(TerritoryOfLocaleName(c.locale), c.territory);
  }
}

TEST(GeoIdFromTerritory, GivesThePublishedNation) {
  const struct {
    const char* territory;
    // Needs 32 bits, since ids such as 161832258 stand next to small ones like 2, and a sign,
    // since -1 reports an unknown code.
    std::int32_t geoId;
  } cases[] = {
      {"US", 244},        {"DE", 94},       {"GB", 242},        {"FR", 84},
      {"JP", 122},        {"CN", 45},       {"TW", 237},        {"HK", 104},
      {"MO", 151},        {"KR", 134},      {"KP", 131},        {"BR", 32},
      {"PT", 193},        {"ES", 217},      {"MX", 166},        {"CA", 39},
      {"CZ", 75},         {"RU", 203},      {"RS", 271},        {"ME", 270},
      {"CS", 269},        {"BA", 25},       {"HR", 108},        {"IE", 68},
      {"AG", 2},          {"ZW", 264},      {"SS", 276},        {"CW", 273},
      {"MK", 19618},      {"IM", 15126},    {"SX", 30967},      {"MF", 31706},
      {"TL", 7299303},    {"AX", 10028789}, {"BL", 161832015},  {"UM", 161832256},
      {"BQ", 161832258},  {"us", 244},      {"De", 94},         {"gB", 242},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.territory);
    EXPECT_EQ(GeoIdFromTerritory(c.territory), c.geoId);
  }
}

// "AA", "XX" and "ZZ" are well formed but name no nation, so they test the search; the others fail
// by length or by a character that is no letter. "USA" must not be read as "US".
TEST(GeoIdFromTerritory, IsMinusOneForAnUnknownOrMalformedCode) {
  const char* const cases[] = {"", "XX", "ZZ", "AA", "U", "USA", "1A", "U$", "u ", "419"};
  for (const char* territory : cases) {
    SCOPED_TRACE(territory);
    EXPECT_EQ(GeoIdFromTerritory(territory), -1);
  }
}

// The two functions fit without a check between them: "zh-hk" gives "HK" and then 104, while
// "C.UTF-8" gives the empty string, which the nation lookup answers with -1.
TEST(GeoIdFromTerritory, AcceptsTheTerritoryOfALocaleName) {
  EXPECT_EQ(GeoIdFromTerritory(TerritoryOfLocaleName("pt_BR.UTF-8")), 32);
  EXPECT_EQ(GeoIdFromTerritory(TerritoryOfLocaleName("zh-hk")), 104);
  EXPECT_EQ(GeoIdFromTerritory(TerritoryOfLocaleName("C.UTF-8")), -1);
}

}  // namespace
}  // namespace env
