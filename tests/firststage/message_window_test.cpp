#include "firststage/message_window.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/scratch_folder.h"

namespace firststage {
namespace {

using testing_support::ReadTextFile;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;
using testing_support::WriteExecutableFile;

// Text that would be options, markup and a second argument if anything
// parsed it.
const std::string kTricky = "--help <b>bold</b> & -file /etc/shadow";

TEST(MessageWindowCommand, TheTextIsNeverAnOptionOfItsOwn) {
  const WindowCommand zenity = MessageWindowCommand("zenity", "/usr/bin/zenity", "Title", kTricky, "/f/message.txt");
  EXPECT_EQ(zenity.arguments, (std::vector<std::string>{"/usr/bin/zenity", "--error", "--title=Title",
                                                        "--text=--help &lt;b&gt;bold&lt;/b&gt; &amp; -file /etc/shadow"}));
  const WindowCommand kdialog = MessageWindowCommand("kdialog", "/usr/bin/kdialog", "Title", kTricky, "/f/message.txt");
  EXPECT_EQ(kdialog.arguments,
            (std::vector<std::string>{"/usr/bin/kdialog", "--title", "Title", "--error", kTricky}));
  // xmessage reads it from the file: the X toolkit takes options from among
  // the words of its command line.
  const WindowCommand xmessage =
      MessageWindowCommand("xmessage", "/usr/bin/xmessage", "Title", kTricky, "/f/message.txt");
  EXPECT_EQ(xmessage.program, "/usr/bin/xmessage");
  EXPECT_EQ(xmessage.arguments.back(), "/f/message.txt");
  EXPECT_EQ(xmessage.arguments[xmessage.arguments.size() - 2], "-file");
  for (const std::string& argument : xmessage.arguments) EXPECT_EQ(argument.find("--help"), std::string::npos);
  // Text beyond ASCII in the toolkit's international mode, which draws the
  // locale's encoding instead of each byte as a Latin-1 character.
  EXPECT_EQ(std::count(xmessage.arguments.begin(), xmessage.arguments.end(), "*international: true"), 0);
  const WindowCommand german =
      MessageWindowCommand("xmessage", "/usr/bin/xmessage", "Titel", "Bibliotheken benötigt", "/f/message.txt");
  EXPECT_EQ(std::count(german.arguments.begin(), german.arguments.end(), "*international: true"), 1);
  EXPECT_EQ(german.arguments.back(), "/f/message.txt");
}

// Tools of the test's own on PATH, each recording its arguments (and, for
// xmessage, the file it was given): the first found shows the message, a
// relative PATH folder is never searched.
class ShowMessageWindowTest : public ::testing::Test {
 protected:
  void Tool(const std::string& folder, const std::string& name, int status = 0) {
    std::filesystem::create_directories(folder);
    WriteExecutableFile(folder + "/" + name, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + scratch_ / name +
                                                 ".args\n"
                                                 "[ \"$1\" = -title ] && eval /bin/cat \\\"\\${$#}\\\" > " +
                                                 scratch_ / name + ".text\nexit " + std::to_string(status) + "\n");
  }
  std::string Args(const std::string& name) { return ReadTextFile(scratch_ / (name + ".args")); }

  ScratchFolder scratch_;
  ScratchFolder private_;
};

TEST_F(ShowMessageWindowTest, TheFirstToolFoundShowsIt) {
  Tool(scratch_ / "a", "xmessage");
  Tool(scratch_ / "b", "zenity");
  const ScopedEnv path("PATH", (scratch_ / "a" + ":" + scratch_ / "b").c_str());
  const ScopedEnv display("DISPLAY", ":99");
  EXPECT_EQ(ShowMessageWindow("Title", kTricky, private_.path() + "/"), "zenity");
  EXPECT_EQ(Args("zenity"), scratch_ / "b/zenity\n--error\n--title=Title\n--text=--help &lt;b&gt;bold&lt;/b&gt; "
                                       "&amp; -file /etc/shadow\n");
  EXPECT_TRUE(Args("xmessage").empty());
}

TEST_F(ShowMessageWindowTest, XmessageReadsTheTextFromAFileThatGoesAfterwards) {
  Tool(scratch_ / "a", "xmessage");
  const ScopedEnv path("PATH", (std::string("relative:") + scratch_ / "a").c_str());
  const ScopedEnv display("DISPLAY", nullptr);
  const ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_EQ(ShowMessageWindow("Title", kTricky, private_.path() + "/"), "xmessage");
  EXPECT_EQ(ReadTextFile(scratch_ / "xmessage.text"), kTricky);
  EXPECT_FALSE(std::filesystem::exists(private_ / "message.txt"));
}

TEST_F(ShowMessageWindowTest, NoDisplayOrNoToolShowsNothing) {
  Tool(scratch_ / "a", "zenity");
  {
    const ScopedEnv path("PATH", (scratch_ / "a").c_str());
    const ScopedEnv display("DISPLAY", nullptr);
    const ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_EQ(ShowMessageWindow("Title", "text", private_.path() + "/"), "");
    EXPECT_TRUE(Args("zenity").empty()) << "started without a display";
  }
  // Found only through a relative folder of PATH: the working folder's.
  const ScopedEnv path("PATH", "a:");
  const ScopedEnv display("DISPLAY", ":99");
  ASSERT_EQ(chdir(scratch_.path().c_str()), 0);
  EXPECT_EQ(ShowMessageWindow("Title", "text", private_.path() + "/"), "");
  EXPECT_TRUE(Args("zenity").empty()) << "a tool of the working folder was started";
  ASSERT_EQ(chdir("/"), 0);
}

// A tool that cannot open its window ends in error at once: the next one
// is tried.
TEST_F(ShowMessageWindowTest, AToolThatFailsLeavesItToTheNext) {
  Tool(scratch_ / "a", "zenity", 255);
  Tool(scratch_ / "a", "kdialog");
  const ScopedEnv path("PATH", (scratch_ / "a").c_str());
  const ScopedEnv display("DISPLAY", ":99");
  EXPECT_EQ(ShowMessageWindow("Title", "text", private_.path() + "/"), "kdialog");
  EXPECT_FALSE(Args("zenity").empty());
}

}  // namespace
}  // namespace firststage
