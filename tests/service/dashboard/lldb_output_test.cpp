// lldb's words about a dump, which the dump itself shaped: what the service
// takes from them, and what it refuses to be led by.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "service/dashboard/lldb_output.h"

namespace dashboard {
namespace {

constexpr char kImageList[] = R"((lldb) target create --core "/proc/self/fd/3"
Core file '/proc/self/fd/3' (x86_64) was loaded.
(lldb) image list
[  0] 3B61B96E-A4A3-BA54-1BAD-80F402CA30D5-5E50A2CA 0x0000561ba55fe000 /tmp/run/installer 
[  1] 93AC61EC-5A8E-B139-6F9F-BD350E3169A5-58528A40 0x00007f2fcfe1e000 /usr/lib/x86_64-linux-gnu/libc.so.6 
      /usr/lib/debug/.build-id/93/ac61ec5a8eb1396f9fbd350e3169a558528a40.debug
)";

constexpr char kBacktrace[] = R"((lldb) thread backtrace
* thread #5, stop reason = signal SIGSEGV
  * frame #0: 0x0000561ba56026a7 installer`(anonymous namespace)::Writes(p=0x00007ffd1234) at a.cpp:68:13
    frame #1: 0x0000561ba560295e installer`(anonymous namespace)::Worker() at a.cpp:74:29
    frame #2: 0x00007f2fd00d44a3 libstdc++.so.6.0.30`___lldb_unnamed_symbol7808 + 19
(lldb) quit
)";

TEST(LldbOutput, TakesTheProgramsBuildIdAndPath) {
  const MainModule module = ParseMainModule(kImageList);
  EXPECT_EQ(module.buildId, "3b61b96ea4a3ba541bad80f402ca30d55e50a2ca");
  EXPECT_EQ(module.path, "/tmp/run/installer");
}

TEST(LldbOutput, TakesTheCrashedThreadsFrames) {
  const Backtrace backtrace = ParseBacktrace(kBacktrace);
  EXPECT_EQ(backtrace.stopReason, "signal SIGSEGV");
  ASSERT_EQ(backtrace.frames.size(), 3u);
  EXPECT_EQ(backtrace.frames[0], "installer`(anonymous namespace)::Writes(p=0x00007ffd1234) at a.cpp:68:13");
  EXPECT_EQ(backtrace.frames[2], "libstdc++.so.6.0.30`___lldb_unnamed_symbol7808 + 19");
  EXPECT_EQ(backtrace.text.substr(0, 40), "* thread #5, stop reason = signal SIGSEG");
  EXPECT_EQ(backtrace.text.find("(lldb) quit"), std::string::npos);
  EXPECT_EQ(std::count(backtrace.text.begin(), backtrace.text.end(), '\n'), 3);
}

TEST(LldbOutput, GroupsFramesWithoutTheirAddresses) {
  EXPECT_EQ(GroupingFrame("installer`Writes(p=0x00007ffd1234) at a.cpp:68:13"),
            "installer`Writes(p=0x\xE2\x80\xA6) at a.cpp:68:13");
  // A number inside a name is a name.
  EXPECT_EQ(GroupingFrame("lib`f0x12 + 0x10"), "lib`f0x12 + 0x\xE2\x80\xA6");
  EXPECT_EQ(GroupingFrame("lib`g + 19"), "lib`g + 19");
}

struct OddCase {
  const char* name;
  std::string text;
};

TEST(LldbOutput, FindsNothingInTextOfAnotherForm) {
  const OddCase cases[] = {
      {"empty", ""},
      {"an error", "error: Unable to find process plug-in for core file '/proc/self/fd/3'\n"},
      {"a module line cut short", "[  0] 3B61B96E-A4A3"},
      {"a uuid that is not hex", "[  0] ZZZZZZZZ-A4A3-BA54-1BAD-80F402CA30D5 0x0 /x\n"},
      {"a uuid too short", "[  0] 3B61B96E 0x0000561ba55fe000 /x\n"},
      {"no address", "[  0] 3B61B96E-A4A3-BA54-1BAD-80F402CA30D5 /x\n"},
      {"a frame without a thread", "  * frame #0: 0x0000561ba56026a7 installer`f\n"},
  };
  for (const OddCase& c : cases) {
    EXPECT_TRUE(ParseMainModule(c.text).buildId.empty()) << c.name;
    EXPECT_TRUE(ParseBacktrace(c.text).frames.empty()) << c.name;
  }
  // Frames end at the first line that is not one.
  const Backtrace cut = ParseBacktrace("* thread #1, stop reason = signal SIGABRT\n  frame #0: 0x10 a`f\nnoise\n"
                                       "  frame #1: 0x20 a`g\n");
  EXPECT_EQ(cut.frames, std::vector<std::string>{"a`f"});
}

TEST(LldbOutput, BoundsWhatADumpCanMakeItSay) {
  std::string many = "* thread #1, stop reason = signal SIGSEGV\n";
  for (int k = 0; k < 1000; ++k) many += "  frame #" + std::to_string(k) + ": 0x10 a`" + std::string(5000, 'f') + "\n";
  const Backtrace backtrace = ParseBacktrace(many);
  EXPECT_EQ(backtrace.frames.size(), 200u);
  EXPECT_LE(backtrace.frames[0].size(), 2000u);
  EXPECT_LT(backtrace.text.size(), 200u * 2100u);
  EXPECT_NE(backtrace.text.find("more frames left out"), std::string::npos);
}

}  // namespace
}  // namespace dashboard
