/*
 * Checks the values a run's context starts with and how they change: the chosen language, the
 * fields filled at construction and the property store. The language comes from an index passed in
 * or from the LANGUAGE variable, which has to be set before the call or the construction.
 * Construction, the setters and even GetProperty add to one property map, whose order the last
 * test lists.
 */
#include "app/app_context.h"

#include <gtest/gtest.h>

#include <regex>

#include "env/language_table.h"
#include "pagecodes/final_status.h"
#include "support/page_code_printer.h"
#include "support/scratch_folder.h"

namespace app {
namespace {

using testing_support::ScopedEnv;

// A supported UI language stands when the package lists it or lists nothing. Otherwise the first
// package code alone is looked up, and failing that the first supported language is taken.
TEST(ChooseLanguage, PicksFromUiPackageAndProductLanguages) {
  using Codes = std::vector<std::string>;
  const Codes package = {"en", "jp", "de"};
  const struct {
    std::uint16_t uiLangId;
    Codes packageCodes;
    // A language index, not a place in packageCodes: "jp" is second there and gives 5.
    std::int32_t chosen;
  } table[] = {
      {0x0407, package, 3},      {0x0411, package, 5},
      {0x0809, package, 1},       // English (UK) through the primary language
      {0x040C, package, 1},       // French: not supported, first package code "en" is
      {0x040C, {"fr", "de"}, 1},  // no supported language has the first code: first supported
      {0x0407, {"jp", "en"}, 5},  // supported but not packaged: the first package code's language
      {0x0410, {"de", "en"}, 3},  // Italian: the first package code decides
      {0x0411, {}, 5},            // no package list: a supported UI language stands
      {0x0419, {}, 1},            // no package list, Russian: first supported
      {0x0000, package, 1},       // unknown UI language ("other")
      {0x0407, {"DE", "en"}, 1},  // codes compare case-sensitively
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.uiLangId);
    const std::int32_t ui = env::LanguageIndexFromLangId(c.uiLangId);
    EXPECT_EQ(ChooseLanguage(c.packageCodes, kSupportedLanguages, ui), c.chosen);
  }
}

// Called without a UI language, the choice follows the first entry of LANGUAGE, de_DE, and not the
// en after it.
TEST(ChooseLanguage, ReadsTheUsersMessageLocale) {
  ScopedEnv language("LANGUAGE", "de_DE:en");
  EXPECT_EQ(ChooseLanguage({"en", "jp", "de"}, kSupportedLanguages), 3);
}

TEST(AppContext, FillsEveryFieldAtConstruction) {
  ScopedEnv language("LANGUAGE", "ja_JP.UTF-8");
  AppContext context("OXR", "1.0.55.1");
  EXPECT_TRUE(std::regex_match(context.requestToken, std::regex("[0-9A-F]{8}-([0-9A-F]{4}-){3}[0-9A-F]{12}")));
  EXPECT_EQ(context.productId, "OXR");
  EXPECT_EQ(context.dlmVersion, "1.0.55.1");
  EXPECT_EQ(context.productVersion, "");
  EXPECT_EQ(context.channelId, "");
  EXPECT_EQ(context.serialKey, "");
  EXPECT_EQ(context.status, pagecodes::FinalStatus::kEnvironmentNotMet);
  EXPECT_EQ(context.wrapperError, 0);
  EXPECT_EQ(context.msiError, 0);
  EXPECT_EQ(context.language, 5);
  EXPECT_EQ(context.machineId.size(), 38u);
  EXPECT_FALSE(context.OS.empty());
  EXPECT_TRUE(context.architecture == "x64" || context.architecture == "x86");
  EXPECT_EQ(context.properties.size(), 1u);
  // at() throws on a missing name, where GetProperty would insert it and hide the gap.
  EXPECT_EQ(context.properties.at("osbits"), OsBitsFor(context.architecture));
  // The token is new for the second context, while the machine id repeats.
  AppContext second("OXR", "1.0.55.1");
  EXPECT_NE(second.requestToken, context.requestToken);
  EXPECT_EQ(second.machineId, context.machineId);
}

TEST(AppContext, OsBitsNeedsExactlyX64) {
  const struct {
    std::string architecture;
    std::string bits;
  } cases[] = {{"x64", "64"}, {"x86", "32"}, {"X64", "32"}, {"", "32"}, {"x64 ", "32"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.architecture);
    EXPECT_EQ(OsBitsFor(c.architecture), c.bits);
  }
}

TEST(AppContext, PropertyStoreInsertsUnknownNamesAndOrdersByUtf16) {
  AppContext context("OXR", "1.0.55.1");
  EXPECT_EQ(context.GetProperty("never"), "");
  EXPECT_EQ(context.properties.count("never"), 1u);  // now listed, empty
  // 5,000,000,000 less 4,294,967,296 leaves 705,032,704. The 3,000,000,000 below fits 32 bits but
  // sets the top one, so it reads as 4,294,967,296 less, a negative number.
  context.SetProperty("downloadTotal", std::int64_t{5'000'000'000});
  EXPECT_EQ(context.GetProperty("downloadTotal"), "705032704");  // the low 32 bits
  context.SetProperty("downloadCurrent", std::int64_t{3'000'000'000});
  EXPECT_EQ(context.GetProperty("downloadCurrent"), "-1294967296");  // signed
  context.SetProperty("Zeta", "z");
  // In UTF-16 U+1F600 starts with the surrogate D83D, below FF21, but in UTF-8 the byte EF sorts
  // before F0, so plain std::string order would swap these two names.
  context.SetProperty("\xEF\xBC\xA1", "fullwidth");  // U+FF21: after U+1F600 in UTF-16 order
  context.SetProperty("\xF0\x9F\x98\x80", "emoji");
  // Sets the field and also the lang property, where index 3 is stored as the code "de".
  context.SetInstallLanguage(3);
  EXPECT_EQ(context.installLanguage, 3);
  std::vector<std::string> names;
  for (const auto& [name, value] : context.properties) names.push_back(name);
  const std::vector<std::string> expected = {"Zeta",  "downloadCurrent", "downloadTotal",    "lang",
                                             "never", "osbits",          "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(context.GetProperty("lang"), "de");
}

}  // namespace
}  // namespace app
