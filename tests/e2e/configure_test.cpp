// The configure step of this very tree, as a product maker runs it with
// settings of their own: the ones that would weaken a build stop it with
// the reason, and the others reach the code. One scratch build folder
// serves every case (each names all four settings, so nothing stays from
// the case before); the tests are left out of it.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "support/run_command.h"
#include "support/scratch_folder.h"

namespace {

using testing_support::ReadTextFile;
using testing_support::RunCommand;
using testing_support::ScratchFolder;

// Stands in the one accepted case whose token endpoint is plain http. The same URL with an empty
// key is refused in the test before it, so this value is what makes the difference there.
constexpr char kPublisherKey[] = "eebc0f3c69d1bb889684363487ddf7537c911d175a1c116469e2e2205ccbb2f3";

// The cases fill this by position, as in {"", "", "https", "0"}, so a member added or moved in the
// middle shifts the values of every case. Left as {}, it is a set that configure accepts, which
// lets the tests of names use it unchanged.
struct Settings {
  std::string tokenEndpoint;
  std::string publisherKey;
  std::string reportScheme = "http";
  // Empty asks for the scheme's own port: the accepted cases expect 80 for http and 443 for https.
  std::string reportPort;
};

// The product's names: each configure names every one (the tree's default
// where a case gives none).
using Names = std::map<std::string, std::string>;

Names WithDefaultNames(const Names& given) {
  Names names = {{"STUB_PRODUCT_NAME", "Ostrel Pro"},
                 {"STUB_PRODUCT_ID", "OXR"},
                 {"STUB_CACHE_FOLDER_NAME", "OstrelPro3"},
                 {"STUB_LOG_FOLDER_NAME", "OstrelPro3_log"},
                 {"STUB_WINDOW_CLASS", "HTMLUI"},
                 {"STUB_WINDOW_TITLE", ""},
                 {"STUB_LAUNCHER_ICON", STUB_SOURCE_DIR "/src/desktop/ostrel-pro-installer.png"},
                 {"STUB_REPORT_USER_AGENT", "Brannic Message Client/1.0"}};
  // A given value wins even when it is empty, so a case can test an empty name; leaving the name
  // out of the map gives the default instead.
  for (const auto& [name, value] : given) names[name] = value;
  return names;
}

// The first bytes of a PNG file of that size: all that the configure step
// reads of it.
std::string PngHeader(std::uint32_t width, std::uint32_t height) {
  // The length is given because the literal holds zero bytes: without it the string would end
  // after the 8 bytes of the signature. The 16 are that signature, the 4-byte length of the header
  // chunk (13) and its type.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (const std::uint32_t side : {width, height}) {
    // PNG numbers have their high byte first, so the shift runs down from 24: a side of 50 becomes
    // 00 00 00 32 in hex.
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((side >> shift) & 0xFF);
  }
  // These 5 bytes end the chunk's 13, after 4 for the width and 4 for the height. Again the length
  // keeps the zeros. The result is 29 bytes, with no checksum and no picture data.
  return bytes + std::string("\x08\x06\0\0\0", 5);
}

// CMake wraps a message's lines: every run of blanks and line ends becomes
// one blank.
std::string Flattened(const std::string& text) {
  std::string flat;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank)
      flat += c;
    else if (!flat.empty() && flat.back() != ' ')
      flat += ' ';
  }
  return flat;
}

class ConfigureTest : public testing::Test {
 protected:
  // Every setting goes on the command line even when it is empty, because CMake keeps earlier -D
  // values in the build folder's cache and a setting left out would keep the value of the case
  // before.
  testing_support::CommandResult Configure(const Settings& settings, const Names& names = {}) const {
    // The single quotes let blanks, double quotes and empty values through the shell as they are;
    // a value must not hold a single quote itself. The two macros have to be string literals,
    // since they are joined to their neighbours at compile time.
    std::string line = "'" CMAKE_COMMAND_PATH "' -S '" STUB_SOURCE_DIR "' -B '" + build_.path() +
                       "' -DSTUB_TESTS=OFF -DSTUB_TOKEN_ENDPOINT='" + settings.tokenEndpoint +
                       "' -DSTUB_PUBLISHER_KEY='" + settings.publisherKey + "' -DSTUB_REPORT_SCHEME='" +
                       settings.reportScheme + "' -DSTUB_REPORT_PORT='" + settings.reportPort + "'";
    for (const auto& [name, value] : WithDefaultNames(names)) line += " -D" + name + "='" + value + "'";
    return RunCommand(line);
  }

  // `library` is both the folder under src and the CMake target. CMake's Makefile generators write
  // flags.make while configuring, so the flags can be checked without compiling anything; another
  // generator would not leave this file.
  std::string FlagsOf(const std::string& library) const {
    return ReadTextFile(build_ / ("src/" + library + "/CMakeFiles/" + library + ".dir/flags.make"));
  }

  // The compile flags the reporter is built with.
  std::string ReporterFlags() const {
    return ReadTextFile(build_ / "src/analytics/CMakeFiles/analytics.dir/flags.make");
  }

  // GoogleTest makes a new fixture object for each test, so this folder is shared by the cases of
  // one test and not between tests.
  ScratchFolder build_;
  ScratchFolder scratch_;
};

TEST_F(ConfigureTest, SettingsThatWouldWeakenTheBuildStopIt) {
  struct Case {
    const char* name;
    Settings settings;
    std::string message;
  };
  // Each case breaks one rule and keeps the other settings acceptable, so the message comes from
  // the rule it names. 0 and 65536 lie just outside the range, and 80x begins with a good number,
  // so the whole text has to be checked.
  const Case cases[] = {
      {"a plain token service without a publisher key",
       {"http://tokens.example.com/v1/token", ""},
       "STUB_TOKEN_ENDPOINT must be an https URL unless STUB_PUBLISHER_KEY is set: http://tokens.example.com/v1/token"},
      {"the same in capitals", {"HTTP://tokens.example.com/v1/token", ""}, "STUB_TOKEN_ENDPOINT must be an https URL"},
      {"a reporting scheme of neither kind", {"", "", "ftp"}, "STUB_REPORT_SCHEME must be http or https: ftp"},
      {"port 0", {"", "", "https", "0"}, "STUB_REPORT_PORT must be a port number from 1 to 65535, or empty: 0"},
      {"a port past the last", {"", "", "https", "65536"}, "STUB_REPORT_PORT must be a port number"},
      {"a port with text after it", {"", "", "http", "80x"}, "STUB_REPORT_PORT must be a port number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Configure(c.settings);
    EXPECT_NE(result.exitCode, 0);
    // The exit code alone would also pass when configure failed for some unrelated reason, so the
    // message is looked for too.
    EXPECT_NE(Flattened(result.output).find(c.message), std::string::npos) << result.output;
  }
}

TEST_F(ConfigureTest, SoundSettingsReachTheCode) {
  struct Case {
    const char* name;
    Settings settings;
    std::string scheme, port;  // as the reporter is compiled
  };
  const Case cases[] = {
      {"the defaults: plain http on port 80", {}, "http", "80"},
      {"https on its own port, an https token service",
       {"https://tokens.example.com/v1/token", "", "https"},
       "https",
       "443"},
      {"a plain token service with a publisher key, a port of the maker's",
       {"http://tokens.example.com/v1/token", kPublisherKey, "https", "8443"},
       "https",
       "8443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Configure(c.settings);
    // Stops the whole test: after a failed configure, flags.make could still be the one of the
    // case before, and the checks below would read that.
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::string flags = ReporterFlags();
    // In the file the value stands between backslash-escaped quotes. The closing one is part of
    // the search, so http does not match https.
    EXPECT_NE(flags.find("-DSTUB_REPORT_SCHEME=\\\"" + c.scheme + "\\\""), std::string::npos) << flags;
    // The blank at the end keeps 80 from matching 8080. It also means that another flag has to
    // follow this one on its line.
    EXPECT_NE(flags.find("-DSTUB_REPORT_PORT=" + c.port + " "), std::string::npos) << flags;
  }
}

// The names a person sees: a folder name that is not one folder (which the
// installer deletes whole after a completed installation), names that
// cannot be written where they go, and an icon that no icon theme would
// find stop the configure step with what to change.
TEST_F(ConfigureTest, NamesThatCannotServeStopTheBuild) {
  const std::string notPng = scratch_ / "icon.png", oddSize = scratch_ / "odd.png", wide = scratch_ / "wide.png";
  // At 45 bytes the text is longer than the 29 of PngHeader, so it is refused for its content and
  // not for being short.
  testing_support::WriteTextFile(notPng, "this is text, not a picture, and long enough\n");
  // Each picture fails one check: 50 by 50 is square but not a listed side, while 64 and 48 are
  // both listed sides but not equal.
  testing_support::WriteTextFile(oddSize, PngHeader(50, 50));
  testing_support::WriteTextFile(wide, PngHeader(64, 48));
  const std::string oneFolder = " must be the name of one folder: not empty, not \".\", without a slash";
  struct Case {
    const char* name;
    Names names;
    std::string message;
  };
  // Two dots anywhere in a folder name are refused with the same message, as logs..old shows.
  const Case cases[] = {
      {"an empty cache folder", {{"STUB_CACHE_FOLDER_NAME", ""}}, "STUB_CACHE_FOLDER_NAME" + oneFolder},
      {"a cache folder with a slash",
       {{"STUB_CACHE_FOLDER_NAME", "Kestrel/Notes"}},
       "STUB_CACHE_FOLDER_NAME" + oneFolder},
      {"the cache folder's parent", {{"STUB_CACHE_FOLDER_NAME", ".."}}, "STUB_CACHE_FOLDER_NAME" + oneFolder},
      {"the cache folder itself", {{"STUB_CACHE_FOLDER_NAME", "."}}, "STUB_CACHE_FOLDER_NAME" + oneFolder},
      {"a log folder above", {{"STUB_LOG_FOLDER_NAME", "../logs"}}, "STUB_LOG_FOLDER_NAME" + oneFolder},
      {"a log folder with dots", {{"STUB_LOG_FOLDER_NAME", "logs..old"}}, "STUB_LOG_FOLDER_NAME" + oneFolder},
      {"one folder for both",
       {{"STUB_CACHE_FOLDER_NAME", "Kestrel"}, {"STUB_LOG_FOLDER_NAME", "Kestrel"}},
       "STUB_CACHE_FOLDER_NAME and STUB_LOG_FOLDER_NAME must differ"},
      {"a product id with a blank",
       {{"STUB_PRODUCT_ID", "K N"}},
       "STUB_PRODUCT_ID must be letters and digits only: K N"},
      {"an empty product id", {{"STUB_PRODUCT_ID", ""}}, "STUB_PRODUCT_ID must be letters and digits only"},
      {"an empty product name", {{"STUB_PRODUCT_NAME", ""}}, "STUB_PRODUCT_NAME must start with a letter or digit"},
      {"a product name with a slash", {{"STUB_PRODUCT_NAME", "Kestrel/Notes"}}, "STUB_PRODUCT_NAME must start"},
      {"a window class with a blank", {{"STUB_WINDOW_CLASS", "Kestrel Notes"}}, "STUB_WINDOW_CLASS must be letters"},
      {"a title with a quote", {{"STUB_WINDOW_TITLE", "Kestrel \"Notes\""}}, "STUB_WINDOW_TITLE must not hold quotes"},
      {"a user agent with a quote", {{"STUB_REPORT_USER_AGENT", "Kestrel\"/1"}}, "STUB_REPORT_USER_AGENT must be"},
      {"an empty user agent", {{"STUB_REPORT_USER_AGENT", ""}}, "STUB_REPORT_USER_AGENT must be"},
      {"an icon that is not there",
       {{"STUB_LAUNCHER_ICON", scratch_ / "missing.png"}},
       "STUB_LAUNCHER_ICON must be the absolute path of a PNG file"},
      {"a relative icon", {{"STUB_LAUNCHER_ICON", "icon.png"}}, "STUB_LAUNCHER_ICON must be the absolute path"},
      {"an icon that is text", {{"STUB_LAUNCHER_ICON", notPng}}, "STUB_LAUNCHER_ICON is not a PNG file: " + notPng},
      {"an icon of a size no theme has",
       {{"STUB_LAUNCHER_ICON", oddSize}},
       "STUB_LAUNCHER_ICON must be square, with a side of 16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512 "
       "pixels: " +
           oddSize + " is 50 by 50"},
      {"an icon that is not square", {{"STUB_LAUNCHER_ICON", wide}}, "is 64 by 48"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The settings stay at their accepted defaults, so a refusal comes from the names.
    const auto result = Configure({}, c.names);
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(Flattened(result.output).find(c.message), std::string::npos) << result.output;
  }
}

// A maker's own names reach the libraries that use them, the single-
// instance name made from the product's name.
TEST_F(ConfigureTest, AProductsOwnNamesReachTheCode) {
  const std::string icon = scratch_ / "kestrel-notes.png";
  testing_support::WriteTextFile(icon, PngHeader(64, 64));
  // Some values hold a blank and some do not, because CMake writes the two kinds differently into
  // flags.make.
  const Names names = {{"STUB_PRODUCT_NAME", "Kestrel Notes"},
                       {"STUB_PRODUCT_ID", "KNO"},
                       {"STUB_CACHE_FOLDER_NAME", "KestrelNotes"},
                       {"STUB_LOG_FOLDER_NAME", "KestrelNotes logs"},
                       {"STUB_WINDOW_CLASS", "KestrelSetup"},
                       {"STUB_WINDOW_TITLE", "Kestrel Notes Setup"},
                       {"STUB_LAUNCHER_ICON", icon},
                       {"STUB_REPORT_USER_AGENT", "Kestrel Reporter/2.1"}};
  const auto result = Configure({}, names);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // A value with a blank has a second pair of quotes around its escaped ones; one without has the
  // escaped pair alone. Three values are derived: the instance name is the product's name without
  // its blank plus a fixed ending, the icon's name is its file name without .png, and 64x64 comes
  // from the sides in the PNG header.
  const struct {
    const char* library;
    std::string flag;
  } expected[] = {
      {"product", "-DSTUB_PRODUCT_ID=\\\"KNO\\\""},
      {"product", "-DSTUB_CACHE_FOLDER_NAME=\\\"KestrelNotes\\\""},
      {"product", "-DSTUB_LOG_FOLDER_NAME=\"\\\"KestrelNotes logs\\\"\""},
      {"product", "-DSTUB_INSTANCE_NAME=\\\"KestrelNotesDownloadManager\\\""},
      {"htmlui", "-DSTUB_WINDOW_CLASS=\\\"KestrelSetup\\\""},
      {"htmlui", "-DSTUB_WINDOW_TITLE=\"\\\"Kestrel Notes Setup\\\"\""},
      {"desktop", "-DSTUB_LAUNCHER_ICON_NAME=\\\"kestrel-notes\\\""},
      {"desktop", "-DSTUB_LAUNCHER_ICON_SIZE_FOLDER=\\\"64x64\\\""},
      {"analytics", "-DSTUB_REPORT_USER_AGENT=\"\\\"Kestrel Reporter/2.1\\\"\""},
  };
  for (const auto& e : expected) {
    const std::string flags = FlagsOf(e.library);
    EXPECT_NE(flags.find(e.flag), std::string::npos) << e.library << ": " << e.flag << "\n" << flags;
  }
}

}  // namespace
