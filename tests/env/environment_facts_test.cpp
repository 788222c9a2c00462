/*
 * Checks the facts about the machine and its user that the program gathers. Functions that take
 * their input as an argument run through tables of fixed text, while those that ask the host
 * itself are held only to a shape or to not being empty, since their answer differs between
 * machines. The locale tests steer their getters through environment variables set for one row at
 * a time. The browser test needs a fresh process for each question, so it forks a child and reads
 * the answer back through a pipe.
 */
#include "env/environment_facts.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>

#include "support/scratch_folder.h"

namespace env {
namespace {

using testing_support::ScopedEnv;
using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

TEST(OsName, IsThePrettyNameOfOsRelease) {
  const struct {
    std::string text;
    std::string name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
      {"PRETTY_NAME=Bare\r\n", "Bare"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ \\$x\"\n", "Say \"hi\" \\ $x"},
      {"NAME=Foo\nXPRETTY_NAME=no\n", "Other"},
      {"PRETTY_NAME=\"\"\n", "Other"},
      {"", "Other"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(OsNameFromOsRelease(c.text), c.name);
  }
  EXPECT_FALSE(GetOsName().empty());
}

TEST(OsVersion, IsTheKernelsMajorAndMinor) {
  // A release needs both numbers: "6" gives 0.0, not 6.0.
  const struct {
    const char* release;
    const char* version;
  } cases[] = {{"6.1.0-18-amd64", "6.1"}, {"5.15.0", "5.15"}, {"10.0", "10.0"}, {"6", "0.0"}, {"x.y", "0.0"}, {"", "0.0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    EXPECT_EQ(OsVersionFromKernelRelease(c.release), c.version);
  }
  EXPECT_TRUE(std::regex_match(GetOsVersionString(), std::regex("[0-9]+\\.[0-9]+")));
}

TEST(Architecture, IsX64OnlyForSixtyFourBitIntel) {
  // The match is exact and case-sensitive; whatever is not listed as x64, even aarch64, comes out
  // as x86.
  const struct {
    const char* machine;
    const char* architecture;
  } cases[] = {{"x86_64", "x64"}, {"ia64", "x64"}, {"aarch64", "x86"}, {"i686", "x86"}, {"X86_64", "x86"}, {"", "x86"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.machine);
    EXPECT_EQ(ArchitectureFromMachine(c.machine), c.architecture);
  }
}

TEST(NewGuidString, MakesFreshUpperCaseVersionFourGuids) {
  std::set<std::string> seen;
  // The 4 opening the third group is the version, and 8, 9, A or B opening the fourth carries the
  // variant bits.
  const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  for (int k = 0; k < 200; ++k) {
    const std::string guid = NewGuidString();
    ASSERT_TRUE(std::regex_match(guid, shape)) << guid;
    seen.insert(guid);
  }
  // The set drops duplicates, so a single repeated GUID would leave fewer than 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(UserUiLanguage, ComesFromTheFirstSetMessageLocaleVariable) {
  const struct {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    std::int32_t index;
  } cases[] = {
      {"de_DE:en_US", "fr_FR.UTF-8", nullptr, nullptr, 3},  // LANGUAGE first, its first entry
      {"", "fr_FR.UTF-8", "it_IT", "ja_JP", 2},             // empty counts as unset
      {nullptr, nullptr, "it_IT.UTF-8", "ja_JP", 4},
      {nullptr, nullptr, nullptr, "zh_TW.UTF-8", 13},
      {nullptr, nullptr, nullptr, "zh_HK", 13},
      {nullptr, nullptr, nullptr, "pt_BR", 7},
      {nullptr, nullptr, nullptr, "sr_RS@latin", 80},
      {nullptr, nullptr, nullptr, "hr_HR.UTF-8", 29},
      {nullptr, nullptr, nullptr, "en_GB.UTF-8", 1},
      {nullptr, nullptr, nullptr, "C.UTF-8", 0},
      {nullptr, nullptr, nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.language ? c.language : "-") << " " << (c.lcAll ? c.lcAll : "-") << " "
                                    << (c.lcMessages ? c.lcMessages : "-") << " " << (c.lang ? c.lang : "-"));
    // Each row gives all four variables, so the host's own locale does not decide the result.
    ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages), l("LANG", c.lang);
    EXPECT_EQ(GetUserUiLanguage(), c.index);
  }
}

TEST(CountryCode, IsTheGeoIdOfTheRegionalLocale) {
  // The rows step down the precedence: LC_ALL beats the rest (94), then LC_ADDRESS gives 242
  // although LANG alone would give 244. A locale without a territory, or with an unknown one,
  // gives -1.
  const struct {
    const char* lcAll;
    const char* lcAddress;
    const char* lang;
    const char* code;
  } cases[] = {
      {"de_DE.UTF-8", "en_GB", "fr_FR", "94"},
      {nullptr, "en_GB.UTF-8", "en_US", "242"},
      {nullptr, nullptr, "en_US.UTF-8", "244"},
      {nullptr, nullptr, "C.UTF-8", "-1"},
      {nullptr, nullptr, "en_XX", "-1"},
      {nullptr, nullptr, nullptr, "-1"},
  };
  // The table has no column for this variable, so it is held for the whole loop.
  ScopedEnv monetary("LC_MONETARY", nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    ScopedEnv a("LC_ALL", c.lcAll), b("LC_ADDRESS", c.lcAddress), l("LANG", c.lang);
    EXPECT_EQ(GetCountryCode(), c.code);
  }
}

// GIO reads the desktop's handler tables once per process: each case runs
// in a child of its own.
std::string DefaultBrowserInChild(const std::string& dataHome, const std::string& configHome) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    // These name folders that are never created; left unset, the search would fall back to the
    // system's own folders and find the host's browsers.
    setenv("XDG_DATA_DIRS", (dataHome + "/none").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (configHome + "/none").c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    const std::string name = GetDefaultBrowser();
    // The child leaves by _exit, so it neither runs the test program's exit handlers nor flushes
    // output buffers copied from the parent.
    if (write(pipeFds[1], name.data(), name.size()) < 0) _exit(2);
    _exit(0);
  }
  // While the parent held this end open, the read loop below would never see end of file.
  close(pipeFds[1]);
  std::string out;
  char buffer[256];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  // Reaped only after the pipe is drained, so a child blocked on a full pipe cannot deadlock with
  // the parent.
  waitpid(pid, &status, 0);
  return out;
}

TEST(DefaultBrowser, IsTheDisplayNameOfTheHttpsHandler) {
  ScratchFolder scratch;
  const std::string data = scratch / "data", config = scratch / "config";
  std::filesystem::create_directories(data + "/applications");
  std::filesystem::create_directories(config);
  EXPECT_EQ(DefaultBrowserInChild(data, config), "Other");

  WriteTextFile(data + "/applications/webber.desktop",
                "[Desktop Entry]\nType=Application\nName=Webber Browser\nExec=/bin/true %u\n"
                "MimeType=x-scheme-handler/https;\n");
  // The desktop entry only declares that it can handle https; this line makes it the default.
  WriteTextFile(config + "/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=webber.desktop\n");
  EXPECT_EQ(DefaultBrowserInChild(data, config), "Webber Browser");
}

TEST(ToUtf8, StopsAtTheFirstZero) {
  EXPECT_EQ(ToUtf8("na\xC3\xAFve"), "na\xC3\xAFve");
  // The explicit length carries the zero and the bytes after it into the call; a plain literal
  // would already end at "ab".
  EXPECT_EQ(ToUtf8(std::string_view("ab\0cd", 5)), "ab");
}

}  // namespace
}  // namespace env
