#include "app/relaunch_guard.h"

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace app {
namespace {

TEST(ComposeChildCommandLine, AppendsRunAndShortcutToTheLaunchersTail) {
  const std::string exe = "/home/me/Downloads/stub";
  const struct {
    std::string launcherLine;
    std::string childLine;
  } cases[] = {
      {R"("/home/me/Downloads/stub" abc)", R"( abc run=1 shortcut="/home/me/Downloads/stub")"},
      {"stub", R"( run=1 shortcut="/home/me/Downloads/stub")"},
      {"stub  two  blanks", R"(  two  blanks run=1 shortcut="/home/me/Downloads/stub")"},
      {R"("/unterminated)", R"( run=1 shortcut="/home/me/Downloads/stub")"},
      {R"(stub passthro="/S /v")", R"( passthro="/S /v" run=1 shortcut="/home/me/Downloads/stub")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launcherLine);
    EXPECT_EQ(ComposeChildCommandLine(c.launcherLine, exe), c.childLine);
  }
}

TEST(ComposeChildCommandLine, TheCopySeesItsArgumentsAndThePassthrough) {
  // The whole chain: the user's arguments, the launcher's rebuilt line, the
  // copy's line split into its argument array, and the copy's own rebuilt
  // line read again.
  const std::vector<std::string> userArgv = {"/home/me/My Files/stub", "passthro=/S /v", R"(a"b)", "RUN=1x"};
  const std::string launcherLine = BuildCommandLine(userArgv);
  const auto childArgv = SplitCommandLine(ComposeChildCommandLine(launcherLine, "/home/me/My Files/stub"));
  const std::vector<std::string> expected = {"",       "passthro=/S /v", R"(a"b)",
                                             "RUN=1x", "run=1",          "shortcut=/home/me/My Files/stub"};
  EXPECT_EQ(childArgv, expected);
  EXPECT_TRUE(HasRunArgument(childArgv));
  std::string shortcut;
  ASSERT_TRUE(FindShortcutArgument(SplitCommandLine(BuildCommandLine(childArgv)), shortcut));
  EXPECT_EQ(shortcut, "/home/me/My Files/stub");
  EXPECT_EQ(PassthroughParametersOf(BuildCommandLine(childArgv)), "/S /v");
}

// A file name is the user's to choose, quotes and backslashes included; the
// copy must see exactly that path and nothing the name spells out.
TEST(ComposeChildArguments, AnyFileNameReachesTheCopyAsExactlyItsPath) {
  const struct {
    const char* name;
    std::string path;
  } cases[] = {
      {"plain, with a blank", "/home/me/my stub"},
      {"quote closing the value early", R"(/home/me/setup" passthro="-q evil" y=")"},
      {"quotes that balance on their own", R"(/home/me/a" passthro="evil" b")"},
      {"trailing backslash", R"(/home/me/setup\)"},
      {"backslashes before a quote", R"(/home/me/x\\" run=1 "y)"},
      {"ends in the marker", "/home/me/passthro="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string launcherLine = BuildCommandLine({c.path, "abc"});
    EXPECT_EQ(SplitCommandLine(ComposeChildCommandLine(launcherLine, c.path)).back(), "shortcut=" + c.path);

    // What the copy makes of the array it is started with: the file name
    // shows in process lists and is no part of its command line.
    const auto childArgv = ComposeChildArguments(launcherLine, c.path);
    EXPECT_EQ(childArgv.front(), c.path.substr(c.path.rfind('/') + 1));
    const std::string childLine = ProcessCommandLineOf(childArgv, true);
    const std::vector<std::string> expected = {"", "abc", "run=1", "shortcut=" + c.path};
    EXPECT_EQ(SplitCommandLine(childLine), expected);
    EXPECT_EQ(PassthroughParametersOf(childLine), "");
    EXPECT_EQ(StubFolderOf(SplitCommandLine(childLine), "/tmp/x/stub"), "/home/me");
  }
}

// A launcher started with "run=1" itself hands its line on without a second
// one, and names the user's file only where the line does not.
TEST(ComposeChildArgumentsOfRunLine, AddsNothingTheLineAlreadySays) {
  const std::string exe = "/home/me/My Setup";
  const struct {
    std::string launcherLine;
    std::vector<std::string> arguments;
  } cases[] = {
      {R"("/home/me/My Setup" run=1)", {"My Setup", "run=1", R"(shortcut="/home/me/My Setup")"}},
      {R"("/home/me/My Setup" RUN=1 abc)", {"My Setup", "RUN=1", "abc", R"(shortcut="/home/me/My Setup")"}},
      {R"("/home/me/My Setup" run=1 shortcut=/home/me/Other)", {"My Setup", "run=1", "shortcut=/home/me/Other"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.launcherLine);
    EXPECT_EQ(ComposeChildArgumentsOfRunLine(c.launcherLine, exe), c.arguments);
  }
}

}  // namespace
}  // namespace app
