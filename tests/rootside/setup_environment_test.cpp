/*
 * Checks how the environment is narrowed twice: ElevationEnvironment picks what goes to pkexec
 * from the user's variables, and SetupEnvironment picks what setup gets from root's variables,
 * then adds a display and an authority file. IsAcceptedEnvironmentValue is the check of a single
 * value. The two lists are compared as whole vectors, so a changed order or one extra entry fails.
 */
#include "rootside/setup_environment.h"

#include <gtest/gtest.h>

namespace rootside {
namespace {

TEST(SetupEnvironment, PkexecIsGivenOnlyTheLocaleItAccepts) {
  // A known name is not enough, nor is a good value: LC_TIME is dropped for its path and LC_ALL
  // for its percent sign, while LC_ADDRESS is dropped although its value is well formed.
  const std::vector<std::string> user = {
      "HOME=/home/u",        "PATH=/home/u/.local/bin:/usr/bin", "DISPLAY=:0", "XAUTHORITY=/home/u/.Xauthority",
      "LANG=de_DE.UTF-8",    "LC_MESSAGES=fr_FR.UTF-8",          "LC_TIME=../../etc",
      "LC_ALL=%n",           "LC_ADDRESS=en_GB.UTF-8",           "LANGUAGE=de:en",
      "LD_PRELOAD=/x.so",    "WAYLAND_DISPLAY=wayland-0",        "XDG_RUNTIME_DIR=/run/user/1000"};
  EXPECT_EQ(ElevationEnvironment(user),
            (std::vector<std::string>{"LANG=de_DE.UTF-8", "LC_MESSAGES=fr_FR.UTF-8", "LANGUAGE=de:en"}));
}

TEST(SetupEnvironment, SetupGetsPkexecsIdentityTheCheckedLocaleAndTheDisplay) {
  // As pkexec leaves it, with what a direct start as root could add.
  const std::vector<std::string> root = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "USER=root",
                                         "LOGNAME=root", "PKEXEC_UID=1000", "LANG=C.UTF-8", "LC_CTYPE=a/b",
                                         "SHELL=/bin/bash", "TERM=xterm", "LD_LIBRARY_PATH=/tmp"};
  EXPECT_EQ(SetupEnvironment(root, ":1", "/var/lib/stub-setup/run-x/Xauthority"),
            (std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "USER=root", "LOGNAME=root",
                                      "PKEXEC_UID=1000", "LANG=C.UTF-8", "DISPLAY=:1",
                                      "XAUTHORITY=/var/lib/stub-setup/run-x/Xauthority"}));
  // An empty display or authority path adds no entry at all, rather than an empty DISPLAY or
  // XAUTHORITY.
  EXPECT_EQ(SetupEnvironment({"LANG=C"}, "", ""), std::vector<std::string>{"LANG=C"});
}

TEST(SetupEnvironment, ValuesFollowPkexecsRule) {
  // The rule depends on the name: a slash is fine in XAUTHORITY but refused in DISPLAY, and a path
  // that climbs with two dots is refused even there.
  const struct {
    const char* name;
    const char* value;
    bool accepted;
  } cases[] = {
      {"DISPLAY", ":0.0", true},          {"DISPLAY", "host/unix:0", false},
      {"XAUTHORITY", "/run/user/1000/gdm/Xauthority", true},
      {"XAUTHORITY", "/home/u/../root/.Xauthority", false},
      {"LANG", "en_US.UTF-8", true},      {"LANG", "%s", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAcceptedEnvironmentValue(c.name, c.value), c.accepted) << c.value;
}

}  // namespace
}  // namespace rootside
