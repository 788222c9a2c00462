#include "desktop/continue_shortcut.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "app/command_line.h"
#include "desktop/desktop_session.h"
#include "support/scratch_folder.h"
#include "sys/xdg_user_dir.h"

namespace {

using desktop::CreateShellLink;
using desktop::MakeDesktopPath;
using desktop::ManageShortcut;
using install_tests::Session;
using testing_support::ScopedEnv;

// user-dirs.dirs in the session's configuration folder for one scope.
class UserDirs {
 public:
  explicit UserDirs(const std::string& text, const std::string& folder = Session().config)
      : path_(folder + "/user-dirs.dirs") {
    std::filesystem::create_directories(folder);
    testing_support::WriteTextFile(path_, text);
  }
  ~UserDirs() { std::filesystem::remove(path_); }
  UserDirs(const UserDirs&) = delete;
  UserDirs& operator=(const UserDirs&) = delete;

 private:
  std::string path_;
};

// A desktop folder in a scratch folder, named by user-dirs.dirs.
class ScratchDesktop {
 public:
  ScratchDesktop() : desktop_(scratch_ / "Desktop"), dirs_("XDG_DESKTOP_DIR=\"" + desktop_ + "\"\n") {
    std::filesystem::create_directories(desktop_);
  }
  const std::string& path() const { return desktop_; }
  std::string operator/(const std::string& name) const { return desktop_ + "/" + name; }
  const testing_support::ScratchFolder& scratch() const { return scratch_; }

  // Every file and folder below `root`, relative to it.
  static std::set<std::string> Contents(const std::string& root) {
    std::set<std::string> names;
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      names.insert(std::filesystem::relative(it->path(), root).string());
    }
    return names;
  }

 private:
  testing_support::ScratchFolder scratch_;
  std::string desktop_;
  UserDirs dirs_;
};

void SetArguments(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  for (const auto& a : arguments) argv.push_back(a.c_str());
  app::SetProcessArguments(static_cast<int>(argv.size()), argv.data());
}

std::string XdgUserDirTool() {
  std::string text;
  if (FILE* pipe = popen("xdg-user-dir DESKTOP", "r")) {
    char buffer[4096];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
    pclose(pipe);
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST(MakeDesktopPath, TheDesktopFolderIsTheOneXdgUserDirNames) {
  const std::string& home = Session().home;
  struct Case {
    const char* what;
    const char* userDirs;  // nullptr: no file
    const char* environment;
    std::string expected;
    bool asTheToolSays;
  } cases[] = {
      {"no file", nullptr, nullptr, home + "/Desktop", true},
      {"below home", "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", nullptr, home + "/Schreibtisch", true},
      {"home itself", "XDG_DESKTOP_DIR=\"$HOME\"\n", nullptr, home, true},
      {"absolute with the shell's escapes",
       R"(XDG_DESKTOP_DIR="/srv/a \"b\" \$c \\d")"
       "\n",
       nullptr, R"(/srv/a "b" $c \d)", true},
      // The tool's echo makes "\e" an escape character; the file says "\e".
      {"a backslash the shell keeps",
       R"(XDG_DESKTOP_DIR="/srv/\e")"
       "\n",
       nullptr, R"(/srv/\e)", false},
      {"the last assignment, comments aside",
       "# XDG_DESKTOP_DIR=\"/commented\"\nXDG_DESKTOP_DIR=\"/first\"\n  XDG_DESKTOP_DIR=\"/second\"\n", nullptr,
       "/second", true},
      {"other names", "XDG_DOWNLOAD_DIR=\"/downloads\"\nXDG_DESKTOP_DIRS=\"/near\"\n", nullptr, home + "/Desktop",
       true},
      {"the environment without a file entry", "XDG_DOWNLOAD_DIR=\"/downloads\"\n", "/from-environment",
       "/from-environment", true},
      {"a file entry before the environment", "XDG_DESKTOP_DIR=\"/from-file\"\n", "/from-environment", "/from-file",
       true},
      // The tool would print the relative name; a relative desktop would be
      // our own (private) current folder's.
      {"a relative value", "XDG_DESKTOP_DIR=\"Desktop\"\n", nullptr, home + "/Desktop", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<UserDirs> dirs;
    if (c.userDirs) dirs.emplace(c.userDirs);
    ScopedEnv environment("XDG_DESKTOP_DIR", c.environment);
    EXPECT_EQ(c.expected, sys::XdgUserDir("DESKTOP").value_or(""));
    EXPECT_EQ(c.expected + "/Continue.desktop", MakeDesktopPath("Continue.lnk"));
    if (c.asTheToolSays) {
      EXPECT_EQ(c.expected, XdgUserDirTool());
    }
  }

  {
    SCOPED_TRACE("without XDG_CONFIG_HOME the file is read from ~/.config");
    UserDirs inHome("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", home + "/.config");
    ScopedEnv noConfigHome("XDG_CONFIG_HOME", "");
    EXPECT_EQ(home + "/Bureau", sys::XdgUserDir("DESKTOP").value_or(""));
    EXPECT_EQ(home + "/Bureau", XdgUserDirTool());
  }

  // A relative HOME would put the desktop below our private working folder:
  // the account's home from the password database stands for it instead.
  SCOPED_TRACE("a relative HOME");
  UserDirs relativeHome("XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
  ScopedEnv relative("HOME", "relative");
  const std::string desktop = sys::XdgUserDir("DESKTOP").value_or("");
  ASSERT_FALSE(desktop.empty());
  EXPECT_EQ('/', desktop[0]) << desktop;
  EXPECT_EQ(desktop.size() - 7, desktop.rfind("/Bureau")) << desktop;
}

TEST(MakeDesktopPath, TheShortcutNameBecomesALauncherNameBelowTheDesktop) {
  ScratchDesktop desktop;
  struct Case {
    const char* name;
    const char* expected;  // below the desktop; nullptr: refused
  } cases[] = {
      {"Continue installation.lnk", "Continue installation.desktop"},
      {"Weiter.LNK", "Weiter.desktop"},
      {"Продолжить.Lnk", "Продолжить.desktop"},
      {"Ready.desktop", "Ready.desktop"},
      {"Install", "Install.desktop"},
      {"a.lnk.txt", "a.lnk.txt.desktop"},
      {"sub/x.lnk", "sub/x.desktop"},
      {"sub\\x.lnk", "sub/x.desktop"},
      {"./sub//x.lnk", "sub/x.desktop"},
      {"sub/../x.lnk", "x.desktop"},
      // Names that would leave the desktop, or name no file.
      {"", nullptr},
      {"/etc/x.lnk", nullptr},
      {"\\x.lnk", nullptr},
      {"C:\\Users\\x.lnk", nullptr},
      {"../x.lnk", nullptr},
      {"sub/../../x.lnk", nullptr},
      {"sub/", nullptr},
      {"sub/..", nullptr},
      {".", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected ? desktop / c.expected : std::string(), MakeDesktopPath(c.name));
  }
}

std::string KeyString(GKeyFile* file, const char* key) {
  gchar* value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
  std::string text = value ? value : "<missing>";
  g_free(value);
  return text;
}

// The Exec value as a launcher runs it: field codes expanded ("%%" is the
// only one a launcher of ours may hold), then split like a shell.
std::vector<std::string> ExecArgv(const std::string& exec) {
  std::string expanded;
  for (std::size_t k = 0; k < exec.size(); ++k) {
    expanded += exec[k];
    if (exec[k] == '%') {
      EXPECT_EQ('%', exec[k + 1]) << exec;
      ++k;
    }
  }
  gchar** argv = nullptr;
  std::vector<std::string> result;
  if (g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a; ++a) result.push_back(*a);
    g_strfreev(argv);
  }
  return result;
}

TEST(ManageShortcut, TheLauncherStartsTheStubFromTheStubFolder) {
  ScratchDesktop desktop;
  const std::string stubs = desktop.scratch() / "stubs";
  struct Case {
    const char* stub;  // below the scratch folder's "stubs"
    // A command line's quotes are quoting, so no "shortcut=" carries one (nor
    // does any Windows path): that stub goes to CreateShellLink directly.
    bool throughCommandLine;
    // GLib's loader looks for the program named by the Exec value before
    // field codes are expanded, so it finds no "100%%" and refuses the
    // launcher that the Desktop Entry format's "%%" asks for; other readers run it.
    bool glibRunsIt = true;
  } cases[] = {
      {"plain/installer", true},           {"with blanks/my installer", true},
      {"dollar $HOME/`tick` $(id)", true}, {"percent %u/100% %f", true, false},
      {"back\\slash/a\\b \\\\", true},     {"non-ASCII Установка/ü installer", true},
      {"single 'q'/it's", true},           {"shell ;&|<>*?#~()/x=y", true},
      {"quote\"d/in\"staller", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stub);
    const std::string stub = stubs + "/" + c.stub;
    const std::string folder = std::filesystem::path(stub).parent_path().string();
    std::filesystem::create_directories(folder);
    install_tests::WriteExecutable(stub, install_tests::kRecorderScript);
    if (c.throughCommandLine) {
      SetArguments({"/copy/stub", "run=1", "shortcut=" + stub});
      ManageShortcut("Continue installation.lnk", true);
    } else {
      CreateShellLink(stub, MakeDesktopPath("Continue installation.lnk"));
    }

    const std::string launcher = desktop / "Continue installation.desktop";
    EXPECT_EQ((std::set<std::string>{"Continue installation.desktop"}), ScratchDesktop::Contents(desktop.path()));
    struct stat status {};
    ASSERT_EQ(0, stat(launcher.c_str(), &status));
    EXPECT_EQ(0755u, status.st_mode & 07777);

    GKeyFile* file = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(file, launcher.c_str(), G_KEY_FILE_NONE, nullptr));
    EXPECT_EQ("Application", KeyString(file, "Type"));
    EXPECT_EQ("1.0", KeyString(file, "Version"));
    EXPECT_EQ("Continue installation", KeyString(file, "Name"));
    EXPECT_EQ("false", KeyString(file, "Terminal"));
    EXPECT_EQ(folder, KeyString(file, "Path"));
    EXPECT_EQ(std::vector<std::string>{stub}, ExecArgv(KeyString(file, "Exec")));
    EXPECT_EQ(c.throughCommandLine ? STUB_LAUNCHER_ICON_NAME : "<missing>", KeyString(file, "Icon"));
    g_key_file_free(file);

    // And the desktop's own reading of it starts exactly the stub, there.
    if (!c.glibRunsIt) continue;
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(launcher.c_str());
    ASSERT_NE(nullptr, info);
    const std::string out = desktop.scratch() / "record";
    std::filesystem::remove(out);
    ScopedEnv recordTo("STUBTEST_OUT", out.c_str());
    EXPECT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, nullptr));
    g_object_unref(info);
    install_tests::Record record;
    ASSERT_TRUE(install_tests::WaitForRecord(out, record));
    EXPECT_EQ(std::vector<std::string>{stub}, record.argv);
    EXPECT_EQ(install_tests::RealPath(folder), record.folder);
  }
}

// The launcher shows the build's icon (its settings, as this test program
// is given them) the way a desktop looks icons up: by Icon='s name in the
// user's icon theme. The icon goes when the launcher does; one that cannot
// be written leaves a launcher that names none.
TEST(ManageShortcut, TheLauncherShowsTheBuildsIconUntilItIsDeleted) {
  ScratchDesktop desktop;
  const std::string stub = desktop.scratch() / "stub";
  SetArguments({"/copy/stub", "run=1", "shortcut=" + stub});
  const std::string launcher = desktop / "Continue.desktop";
  const std::string icons = Session().data + "/icons";
  const std::string icon = icons + "/hicolor/" + std::to_string(STUB_LAUNCHER_ICON_SIZE) + "x" +
                           std::to_string(STUB_LAUNCHER_ICON_SIZE) + "/apps/" STUB_LAUNCHER_ICON_NAME ".png";
  const auto iconOf = [&] {
    GKeyFile* file = g_key_file_new();
    const bool loaded = g_key_file_load_from_file(file, launcher.c_str(), G_KEY_FILE_NONE, nullptr);
    const std::string value = loaded ? KeyString(file, "Icon") : "<no launcher>";
    g_key_file_free(file);
    return value;
  };

  ManageShortcut("Continue.lnk", true);
  ASSERT_EQ(STUB_LAUNCHER_ICON_NAME, iconOf());
  EXPECT_EQ(testing_support::ReadTextFile(STUB_LAUNCHER_ICON), testing_support::ReadTextFile(icon));
  GtkIconTheme* theme = gtk_icon_theme_new();
  GtkIconInfo* found =
      gtk_icon_theme_lookup_icon(theme, iconOf().c_str(), STUB_LAUNCHER_ICON_SIZE, GTK_ICON_LOOKUP_NO_SVG);
  ASSERT_NE(nullptr, found) << "no icon theme finds " << iconOf();
  EXPECT_EQ(icon, gtk_icon_info_get_filename(found));
  g_object_unref(found);
  g_object_unref(theme);

  ManageShortcut("Continue.lnk", false);
  EXPECT_FALSE(std::filesystem::exists(launcher));
  EXPECT_FALSE(std::filesystem::exists(icon));
  // Nothing else of ours stays in the theme's folder either.
  EXPECT_EQ((std::set<std::string>{}), ScratchDesktop::Contents(std::filesystem::path(icon).parent_path()));

  // A file where the theme's folder would be: no icon, and no Icon=.
  std::filesystem::remove_all(icons);
  testing_support::WriteTextFile(icons, "not a folder\n");
  ManageShortcut("Continue.lnk", true);
  EXPECT_EQ("<missing>", iconOf());
  ManageShortcut("Continue.lnk", false);
  std::filesystem::remove(icons);
}

TEST(ManageShortcut, ReplacesAndDeletesTheLauncherOfThatName) {
  ScratchDesktop desktop;
  const std::string stub = desktop.scratch() / "stub";
  SetArguments({"/copy/stub", "run=1", "shortcut=" + stub});
  const std::string launcher = desktop / "Continue.desktop";

  // A file of that name, ours from an earlier run or not, is replaced.
  testing_support::WriteTextFile(launcher, "[Desktop Entry]\nExec=/elsewhere\n");
  chmod(launcher.c_str(), 0600);
  ManageShortcut("Continue.lnk", true);
  EXPECT_NE(std::string::npos, testing_support::ReadTextFile(launcher).find("Exec=\"" + stub + "\"\n"));
  struct stat status {};
  ASSERT_EQ(0, stat(launcher.c_str(), &status));
  EXPECT_EQ(0755u, status.st_mode & 07777);
  EXPECT_EQ((std::set<std::string>{"Continue.desktop"}), ScratchDesktop::Contents(desktop.path()));

  // Deleting takes the mapped name, whichever spelling the page uses, and
  // nothing else; deleting what is not there is no failure.
  testing_support::WriteTextFile(desktop / "Continue.lnk", "a file of the literal name\n");
  testing_support::WriteTextFile(desktop / "Foreign.desktop", "not written by us\n");
  ManageShortcut("Continue.LNK", false);
  ManageShortcut("Continue.lnk", false);
  ManageShortcut("Foreign.lnk", false);
  EXPECT_EQ((std::set<std::string>{"Continue.lnk"}), ScratchDesktop::Contents(desktop.path()));
}

TEST(ManageShortcut, CreatesNothingWhereItMustNot) {
  struct Case {
    const char* what;
    std::string name;
    bool withShortcutArgument;
    std::string target;  // the "shortcut=" value; the stub when empty
    std::set<std::string> expectedOnDesktop;
  };
  ScratchDesktop desktop;
  std::filesystem::create_directories(desktop / "sub");
  const std::string stub = desktop.scratch() / "stub";
  const Case cases[] = {
      {"empty name", "", true, "", {"sub"}},
      {"started without shortcut=", "Continue.lnk", false, "", {"sub"}},
      {"into a subfolder that exists", "sub/Continue.lnk", true, "", {"sub", "sub/Continue.desktop"}},
      {"into a subfolder that does not", "missing/Continue.lnk", true, "", {"sub"}},
      {"above the desktop", "../Continue.lnk", true, "", {"sub"}},
      {"an absolute name", desktop.scratch().path() + "/Continue.lnk", true, "", {"sub"}},
      {"a stub path that a launcher cannot hold", "Continue.lnk", true, "/a\nb/stub", {"sub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.withShortcutArgument)
      SetArguments({"/copy/stub", "run=1", "shortcut=" + (c.target.empty() ? stub : c.target)});
    else
      SetArguments({"/copy/stub", "run=1"});
    ManageShortcut(c.name, true);
    EXPECT_EQ(c.expectedOnDesktop, ScratchDesktop::Contents(desktop.path()));
    // Nothing beside the desktop either.
    EXPECT_EQ((std::set<std::string>{"Desktop"}), [&] {
      std::set<std::string> top;
      for (const auto& entry : std::filesystem::directory_iterator(desktop.scratch().path())) {
        top.insert(entry.path().filename().string());
      }
      return top;
    }());
    std::filesystem::remove(desktop / "sub/Continue.desktop");
  }

  for (const char* target : {"/a\nb", "/a\tb", "/bad-\xff-utf8", ""}) {
    SCOPED_TRACE(testing::PrintToString(target));
    CreateShellLink(target, desktop / "Direct.desktop");
    EXPECT_FALSE(std::filesystem::exists(desktop / "Direct.desktop"));
  }
}

TEST(ManageShortcut, AMissingOrReadOnlyDesktopIsLeftAsItIs) {
  testing_support::ScratchFolder scratch;
  chmod(scratch.path().c_str(), 0755);
  const std::string stub = scratch / "stub";
  SetArguments({"/copy/stub", "run=1", "shortcut=" + stub});

  {
    SCOPED_TRACE("missing desktop");
    UserDirs dirs("XDG_DESKTOP_DIR=\"" + (scratch / "Desktop") + "\"\n");
    ManageShortcut("Continue.lnk", true);
    ManageShortcut("Continue.lnk", false);
    EXPECT_FALSE(std::filesystem::exists(scratch / "Desktop"));
  }
  {
    SCOPED_TRACE("read-only desktop");
    const std::string desktop = scratch / "ReadOnly";
    std::filesystem::create_directories(desktop);
    testing_support::WriteTextFile(desktop + "/Continue.desktop", "kept\n");
    chmod(desktop.c_str(), 0555);
    UserDirs dirs("XDG_DESKTOP_DIR=\"" + desktop + "\"\n");
    // Root writes anywhere: the attempt runs as an unprivileged account.
    const int failures = testing_support::RunUnprivileged([&] {
      ManageShortcut("Continue.lnk", true);
      ManageShortcut("Other.lnk", true);
      ManageShortcut("Continue.lnk", false);
      return ScratchDesktop::Contents(desktop) == std::set<std::string>{"Continue.desktop"} &&
                     testing_support::ReadTextFile(desktop + "/Continue.desktop") == "kept\n"
                 ? 0
                 : 1;
    });
    EXPECT_EQ(0, failures);
  }
}

}  // namespace
