/*
 * Checks the message that tells a user which shared libraries are missing. The lookup from a
 * library's file name to its package on each distribution is tested by itself first. The text
 * builder is then given a shared list of libraries and a language index; its English output is
 * compared whole, while the unknown-library and language cases look only for fragments. The
 * expected strings are the exact wording, so a change of text has to be made here too.
 */
#include "firststage/missing_libraries_text.h"

#include <gtest/gtest.h>

#include "env/language_table.h"
#include "firststage/library_packages.h"

namespace firststage {
namespace {

// Searches the table in order for the code. A code that is not there marks the test as failed but
// does not stop it, and the -1 returned is an index for which the text comes out in English.
std::int32_t LanguageIndex(const std::string& code) {
  for (std::int32_t index = 0; index < env::kLanguageCount; ++index)
    if (env::LanguageCode(index) == code) return index;
  ADD_FAILURE() << "no language " << code;
  return -1;
}

// The last two entries belong to the same package on each distribution, so this list also shows
// whether a package is named twice in the install commands.
const std::vector<MissingLibrary> kWindowLibraries = {
    {"libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1.so.0: cannot open shared object file: No such file or directory"},
    {"libgtk-3.so.0", "libgtk-3.so.0: cannot open shared object file: No such file or directory"},
    {"libgdk-3.so.0", "libgdk-3.so.0: cannot open shared object file: No such file or directory"},
};

TEST(PackagesFor, NamesEachDistributionsPackage) {
  const struct {
    const char* soname;
    LibraryPackages packages;
  } cases[] = {
      {"libwebkit2gtk-4.1.so.0", {"libwebkit2gtk-4.1-0", "webkit2gtk4.1", "webkit2gtk-4.1"}},
      {"libgtk-3.so.0", {"libgtk-3-0", "gtk3", "gtk3"}},
      {"libX11.so.6", {"libx11-6", "libX11", "libx11"}},
      {"libxcb-res.so.0", {"libxcb-res0", "libxcb", "libxcb"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.soname);
    const auto packages = PackagesFor(c.soname);
    ASSERT_TRUE(packages);
    EXPECT_EQ(packages->debian, c.packages.debian);
    EXPECT_EQ(packages->fedora, c.packages.fedora);
    EXPECT_EQ(packages->arch, c.packages.arch);
  }
  // Only the full name with its version matches: neither the name without the trailing ".0" nor
  // another version of the same library has packages.
  EXPECT_FALSE(PackagesFor("libgtk-3.so"));
  EXPECT_FALSE(PackagesFor("libwebkit2gtk-4.0.so.37"));
}

TEST(MissingLibrariesTextFor, NamesEachLibraryWithItsPackagesAndOneCommandPerDistribution) {
  const MissingLibrariesText text = MissingLibrariesTextFor(kWindowLibraries, LanguageIndex("en"));
  EXPECT_EQ(text.title, "Libraries missing");
  // The order of the list is kept, both in the lines per library and in the commands. Three
  // libraries give only two package names, because libgdk-3 shares the package of libgtk-3.
  EXPECT_EQ(text.message,
            "This installer needs libraries that are not installed on this computer:\n\n"
            "  libwebkit2gtk-4.1.so.0: Debian/Ubuntu libwebkit2gtk-4.1-0, Fedora webkit2gtk4.1, Arch webkit2gtk-4.1\n"
            "  libgtk-3.so.0: Debian/Ubuntu libgtk-3-0, Fedora gtk3, Arch gtk3\n"
            "  libgdk-3.so.0: Debian/Ubuntu libgtk-3-0, Fedora gtk3, Arch gtk3\n"
            "\nTo install them all at once:\n"
            "  Debian/Ubuntu: sudo apt install libwebkit2gtk-4.1-0 libgtk-3-0\n"
            "  Fedora: sudo dnf install webkit2gtk4.1 gtk3\n"
            "  Arch: sudo pacman -S webkit2gtk-4.1 gtk3\n"
            "\nInstall them, then start the installer again.");
}

TEST(MissingLibrariesTextFor, AnUnknownLibraryIsNamedAsItIs) {
  const MissingLibrariesText text =
      MissingLibrariesTextFor({{"libstub-odd.so.3", "not found"}}, LanguageIndex("en"));
  EXPECT_NE(text.message.find("  libstub-odd.so.3: its package is not known here"), std::string::npos)
      << text.message;
  // Nothing to install all at once that the table knows.
  EXPECT_EQ(text.message.find("sudo"), std::string::npos) << text.message;
  // With a known library beside the unknown one, the command returns. The newline in the expected
  // text shows that nothing for the unknown library follows the known package.
  const MissingLibrariesText mixed =
      MissingLibrariesTextFor({{"libstub-odd.so.3", "not found"}, kWindowLibraries[1]}, LanguageIndex("en"));
  EXPECT_NE(mixed.message.find("sudo apt install libgtk-3-0\n"), std::string::npos) << mixed.message;
}

TEST(MissingLibrariesTextFor, SpeaksTheUsersLanguageWhereItHasIt) {
  // French is in the language table but gets the English text. The last two rows lie just outside
  // the valid indices, which run from 0 to kLanguageCount - 1, and must fall back to English as
  // well.
  const struct {
    std::int32_t language;
    const char* title;
    const char* word;
  } cases[] = {
      {LanguageIndex("de"), "Fehlende Bibliotheken", "Alle auf einmal installieren:"},
      {LanguageIndex("jp"), "必要なライブラリがありません", "まとめてインストールするには:"},
      {LanguageIndex("fr"), "Libraries missing", "To install them all at once:"},
      {-1, "Libraries missing", "To install them all at once:"},
      {env::kLanguageCount, "Libraries missing", "To install them all at once:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const MissingLibrariesText text = MissingLibrariesTextFor(kWindowLibraries, c.language);
    EXPECT_EQ(text.title, c.title);
    EXPECT_NE(text.message.find(c.word), std::string::npos) << text.message;
    // The names and commands are the same in every language.
    EXPECT_NE(text.message.find("  Debian/Ubuntu: sudo apt install libwebkit2gtk-4.1-0 libgtk-3-0\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace firststage
