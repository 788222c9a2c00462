#include "app/command_line.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "support/scratch_folder.h"

namespace app {
namespace {

using Elements = std::vector<std::string>;

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  const struct {
    std::string line;
    Elements elements;
  } cases[] = {
      {R"("C:\Downloads\setup.exe" abc)", {R"(C:\Downloads\setup.exe)", "abc"}},
      {"setup.exe", {"setup.exe"}},
      {"", {""}},
      {" abc run=1", {"", "abc", "run=1"}},  // a leading blank: empty program name
      {"stub a\tb  c   ", {"stub", "a", "b", "c"}},
      {R"("/opt/my app/stub" x)", {"/opt/my app/stub", "x"}},
      {R"("/unterminated name)", {"/unterminated name"}},
      {R"(C:\a\"b c)", {R"(C:\a\"b)", "c"}},  // no escapes in the program name
      {R"(p "abc" d e)", {"p", "abc", "d", "e"}},
      {R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}},
      {R"(p a"b"" c d)", {"p", R"(ab")", "c", "d"}},  // a doubled quote ends the quoting
      {R"(p """a")", {"p", R"("a)"}},
      {R"(p "" x)", {"p", "", "x"}},
      {R"(p passthro="/S /v" y)", {"p", "passthro=/S /v", "y"}},
      {R"(p "unterminated arg)", {"p", "unterminated arg"}},
      {R"(p trailing\)", {"p", R"(trailing\)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitCommandLine(c.line), c.elements);
  }
}

TEST(ProgramNameLength, CountsTheQuotesAndNeverPassesTheEnd) {
  const struct {
    std::string line;
    std::size_t length;
  } cases[] = {{R"("C:\x y\s.exe" a)", 14}, {"s.exe a", 5}, {" a", 0}, {"", 0}, {R"("open)", 5}, {R"("")", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(ProgramNameLength(c.line), c.length);
  }
}

TEST(BuildCommandLine, SplitsBackIntoTheSameElements) {
  const struct {
    Elements argv;
    std::string line;
  } cases[] = {
      {{"/usr/bin/stub"}, "/usr/bin/stub"},
      {{"/opt/my app/stub", "a b"}, R"("/opt/my app/stub" "a b")"},
      {{"", "x"}, R"("" x)"},
      {{"stub", ""}, R"(stub "")"},
      {{"stub", "passthro=/S /v"}, R"(stub passthro="/S /v")"},
      {{"stub", "a=b c", "=x y", "key word=v w"}, R"(stub a="b c" "=x y" "key word=v w")"},
      {{"stub", R"(a\b)", R"(end\)", R"(sp ace\)"}, R"(stub a\b end\ "sp ace\\")"},
      {{"stub", R"(say "hi" now)"}, R"(stub "say \"hi\" now")"},
      {{"stub", "tab\there"}, "stub \"tab\there\""},
      {{"stub", "run=1", "shortcut=/home/me/Downloads/stub"}, "stub run=1 shortcut=/home/me/Downloads/stub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(BuildCommandLine(c.argv), c.line);
    EXPECT_EQ(SplitCommandLine(BuildCommandLine(c.argv)), c.argv);
  }
}

TEST(BuildCommandLine, TakesQuotedElementsAsTheWindowsTextTheyWereTypedAs) {
  // The shell kept the quotes the user typed: they act as quotes, as they
  // would have on the original platform.
  const struct {
    Elements argv;
    std::string line;
    Elements split;
  } cases[] = {
      {{"stub", R"(passthro="/S /v")"}, R"(stub passthro="/S /v")", {"stub", "passthro=/S /v"}},
      {{"stub", R"(a"b"c)"}, R"(stub a"b"c)", {"stub", "abc"}},
      // Unbalanced or splitting quotes would swallow or split what follows:
      // those are written so that they come back unchanged.
      {{"stub", R"(a"b)", "run=1"}, R"(stub "a\"b" run=1)", {"stub", R"(a"b)", "run=1"}},
      {{"stub", R"("x" "y")"}, R"(stub "\"x\" \"y\"")", {"stub", R"("x" "y")"}},
      {{R"(/odd"name)", "x"}, "/oddname x", {"/oddname", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(BuildCommandLine(c.argv), c.line);
    EXPECT_EQ(SplitCommandLine(BuildCommandLine(c.argv)), c.split);
  }
}

TEST(ArgumentHelpers, RecogniseTheirArguments) {
  const struct {
    Elements arguments;
    bool run;
    bool hasShortcut;
    std::string shortcut;
  } cases[] = {
      {{"stub"}, false, false, ""},
      {{"stub", "run=1"}, true, false, ""},
      {{"stub", "RUN=1"}, true, false, ""},
      {{"stub", "Run=1"}, true, false, ""},
      {{"stub", "run=1x"}, false, false, ""},
      {{"stub", "xrun=1"}, false, false, ""},
      {{"run=1"}, false, false, ""},  // the program name does not count
      {{"run=1", "a"}, false, false, ""},
      {{"", "run=1", "shortcut=/a/b/stub"}, true, true, "/a/b/stub"},
      {{"stub", "shortcut=first", "shortcut=second"}, false, true, "first"},
      {{"shortcut=zero", "shortcut=one"}, false, true, "zero"},  // element 0 included
      {{"stub", "Shortcut=/x", "xshortcut=/y"}, false, false, ""},
      {{"stub", "shortcut="}, false, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(BuildCommandLine(c.arguments));
    EXPECT_EQ(HasRunArgument(c.arguments), c.run);
    std::string value = "unset";
    EXPECT_EQ(FindShortcutArgument(c.arguments, value), c.hasShortcut);
    if (c.hasShortcut) {
      EXPECT_EQ(value, c.shortcut);
    }
  }
}

TEST(ArgumentHelpers, StubFolderFallsBackToTheRunningModule) {
  const std::string module = "/tmp/1a2b/stub";
  const struct {
    Elements arguments;
    std::string folder;
  } cases[] = {
      {{"", "run=1", "shortcut=/a/b/setup"}, "/a/b"},
      {{"", "run=1", "shortcut=/setup"}, "/"},
      {{"", "run=1", "shortcut=setup"}, "/tmp/1a2b"},  // no separator in the value
      {{"", "run=1"}, "/tmp/1a2b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(BuildCommandLine(c.arguments));
    EXPECT_EQ(StubFolderOf(c.arguments, module), c.folder);
  }
}

TEST(ArgumentHelpers, PassthroughComesFromTheRawLine) {
  const struct {
    std::string line;
    std::string value;
  } cases[] = {
      {R"(stub passthro="/S /v" x)", "/S /v"},
      {R"( passthro="/S /v" run=1 shortcut="/a/stub")", "/S /v"},
      {R"(stub xpassthro="q")", "q"},  // anywhere in the line
      {R"(stub passthro="unterminated)", ""},
      {R"(stub passthro=/S)", ""},
      {R"(stub PASSTHRO="a")", ""},
      {R"(stub passthro="")", ""},
      {R"(stub passthro="a" passthro="b")", "a"},
      {"stub", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(PassthroughParametersOf(c.line), c.value);
  }
}

TEST(ArgumentHelpers, ShellQuotedPassthroughReachesTheReader) {
  // passthro="/S /v" typed in a shell (quotes stripped) and
  // 'passthro="/S /v"' (quotes kept) both give /S /v.
  for (const std::string element : {"passthro=/S /v", R"(passthro="/S /v")"}) {
    SCOPED_TRACE(element);
    EXPECT_EQ(PassthroughParametersOf(BuildCommandLine({"/usr/bin/stub", element})), "/S /v");
  }
}

// The launcher names its copy in argv[0] for process lists only: the copy's
// command line starts with an empty program name, as the line the launcher
// composes has none. Anyone else's argv[0] stays, and the launcher's word
// goes from the environment either way.
TEST(SetProcessArguments, OnlyTheLaunchersCopyLeavesItsNameOutOfTheLine) {
  struct Case {
    const char* name;
    const char* copyName;  // the launcher's word; null: none
    std::vector<const char*> argv;
    std::string line;
  };
  const Case cases[] = {
      {"the launcher's copy", "setup", {"setup", "a", "run=1", "shortcut=/u/setup"}, R"("" a run=1 shortcut=/u/setup)"},
      {"started by hand with run=1", nullptr, {"/u/setup", "RUN=1"}, "/u/setup RUN=1"},
      {"another name than the launcher's", "setup", {"other", "run=1"}, "other run=1"},
      {"the launcher's name without run=1", "setup", {"setup", "a"}, "setup a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const testing_support::ScopedEnv word(kCopyNameVariable, c.copyName);
    SetProcessArguments(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(GetCommandLine(), c.line);
    EXPECT_EQ(std::getenv(kCopyNameVariable), nullptr);
  }
  SetProcessArguments(0, nullptr);  // the other tests' empty line again
}

}  // namespace
}  // namespace app
