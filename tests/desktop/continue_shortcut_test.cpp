#include "desktop/continue_shortcut.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "app/command_line.h"
#include "desktop/desktop_session.h"
#include "log/file_logger.h"
#include "support/scratch_folder.h"
#include "sys/result.h"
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

// Where the applications menu's copy of the launcher goes: the session's
// data folder, under the desktop file id the product's icon name makes.
std::string MenuEntryFile() { return Session().data + "/applications/" STUB_LAUNCHER_ICON_NAME "-continue.desktop"; }

// What a desktop's menu finds under the menu entry's id, looked up by
// GIO in a process of its own (desktop_app_info_probe), which reads the
// session's XDG folders afresh; launch starts it as the menu would.
struct MenuLookup {
  bool found = false;
  std::map<std::string, std::string> fields;  // the probe's key=value lines
  std::string operator[](const std::string& key) const {
    const auto field = fields.find(key);
    return field == fields.end() ? "<not printed>" : field->second;
  }
};

MenuLookup LookUpInMenu(bool launch = false) {
  const std::string id = STUB_LAUNCHER_ICON_NAME "-continue.desktop";
  std::vector<const char*> argv = {APP_INFO_PROBE_PATH, id.c_str()};
  if (launch) argv.push_back("--launch");
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  MenuLookup lookup;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out,
                    nullptr, &status, &error)) {
    ADD_FAILURE() << "the probe did not run: " << error->message;
    g_error_free(error);
    return lookup;
  }
  lookup.found = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::istringstream lines(out);
  g_free(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) lookup.fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return lookup;
}

// The messages of the log's ERROR lines, in order.
std::vector<std::string> ErrorLines(const logging::FileLogger& log) {
  std::vector<std::string> lines;
  std::istringstream text(testing_support::ReadTextFile(log.logPath()));
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t mark = line.find(" ERROR] ");
    if (mark != std::string::npos) lines.push_back(line.substr(mark + 8));
  }
  return lines;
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
      ManageShortcut("Continue installation.lnk", true, nullptr);
    } else {
      EXPECT_TRUE(CreateShellLink(stub, MakeDesktopPath("Continue installation.lnk")).ok());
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

  ManageShortcut("Continue.lnk", true, nullptr);
  ASSERT_EQ(STUB_LAUNCHER_ICON_NAME, iconOf());
  EXPECT_EQ(testing_support::ReadTextFile(STUB_LAUNCHER_ICON), testing_support::ReadTextFile(icon));
  GtkIconTheme* theme = gtk_icon_theme_new();
  GtkIconInfo* found =
      gtk_icon_theme_lookup_icon(theme, iconOf().c_str(), STUB_LAUNCHER_ICON_SIZE, GTK_ICON_LOOKUP_NO_SVG);
  ASSERT_NE(nullptr, found) << "no icon theme finds " << iconOf();
  EXPECT_EQ(icon, gtk_icon_info_get_filename(found));
  g_object_unref(found);
  g_object_unref(theme);

  ManageShortcut("Continue.lnk", false, nullptr);
  EXPECT_FALSE(std::filesystem::exists(launcher));
  EXPECT_FALSE(std::filesystem::exists(icon));
  // Nothing else of ours stays in the theme's folder either.
  EXPECT_EQ((std::set<std::string>{}), ScratchDesktop::Contents(std::filesystem::path(icon).parent_path()));

  // A file where the theme's folder would be: no icon, and no Icon=.
  std::filesystem::remove_all(icons);
  testing_support::WriteTextFile(icons, "not a folder\n");
  ManageShortcut("Continue.lnk", true, nullptr);
  EXPECT_EQ("<missing>", iconOf());
  ManageShortcut("Continue.lnk", false, nullptr);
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
  ManageShortcut("Continue.lnk", true, nullptr);
  EXPECT_NE(std::string::npos, testing_support::ReadTextFile(launcher).find("Exec=\"" + stub + "\"\n"));
  struct stat status {};
  ASSERT_EQ(0, stat(launcher.c_str(), &status));
  EXPECT_EQ(0755u, status.st_mode & 07777);
  EXPECT_EQ((std::set<std::string>{"Continue.desktop"}), ScratchDesktop::Contents(desktop.path()));

  // Deleting takes the mapped name, whichever spelling the page uses, and
  // nothing else; deleting what is not there is no failure.
  testing_support::WriteTextFile(desktop / "Continue.lnk", "a file of the literal name\n");
  testing_support::WriteTextFile(desktop / "Foreign.desktop", "not written by us\n");
  ManageShortcut("Continue.LNK", false, nullptr);
  ManageShortcut("Continue.lnk", false, nullptr);
  ManageShortcut("Foreign.lnk", false, nullptr);
  EXPECT_EQ((std::set<std::string>{"Continue.lnk"}), ScratchDesktop::Contents(desktop.path()));
}

// The launcher's copy in the applications menu is what the menu finds
// through GIO: the same name, icon and command line as the launcher on the
// desktop, and it starts the stub from its folder. One per product: a run
// whose page names the launcher in another language replaces it. It goes
// when the launcher goes.
TEST(ManageShortcut, TheMenuFindsTheLauncherThroughGioUntilItIsDeleted) {
  ScratchDesktop desktop;
  const std::string folder = desktop.scratch() / "stubs/with blanks";
  const std::string stub = folder + "/my installer";
  std::filesystem::create_directories(folder);
  install_tests::WriteExecutable(stub, install_tests::kRecorderScript);
  SetArguments({"/copy/stub", "run=1", "shortcut=" + stub});
  logging::FileLogger log;

  ManageShortcut("Continue installation.lnk", true, &log);
  struct stat status {};
  ASSERT_EQ(0, lstat(MenuEntryFile().c_str(), &status)) << "no menu entry";
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(0644u, status.st_mode & 07777);
  const MenuLookup menu = LookUpInMenu();
  ASSERT_TRUE(menu.found) << "GIO does not find " << MenuEntryFile();
  EXPECT_EQ("yes", menu["listed"]) << "not among every application";
  EXPECT_EQ("yes", menu["should-show"]);
  EXPECT_EQ(MenuEntryFile(), menu["file"]);
  EXPECT_EQ("Continue installation", menu["name"]);
  EXPECT_EQ(STUB_LAUNCHER_ICON_NAME, menu["icon"]);
  EXPECT_EQ("System;PackageManager;", menu["categories"]);
  GDesktopAppInfo* launcher = g_desktop_app_info_new_from_filename((desktop / "Continue installation.desktop").c_str());
  ASSERT_NE(nullptr, launcher);
  EXPECT_EQ(g_app_info_get_commandline(G_APP_INFO(launcher)), menu["commandline"]);
  EXPECT_EQ(g_app_info_get_name(G_APP_INFO(launcher)), menu["name"]);
  g_object_unref(launcher);
  EXPECT_EQ(std::vector<std::string>{stub}, ExecArgv(menu["commandline"]));
  EXPECT_EQ(std::vector<std::string>{}, ErrorLines(log)) << "both copies were made";

  // Started from the menu, it runs the stub in the stub's folder.
  const std::string out = desktop.scratch() / "record";
  {
    ScopedEnv recordTo("STUBTEST_OUT", out.c_str());
    EXPECT_TRUE(LookUpInMenu(true).found);
  }
  install_tests::Record record;
  ASSERT_TRUE(install_tests::WaitForRecord(out, record));
  EXPECT_EQ(std::vector<std::string>{stub}, record.argv);
  EXPECT_EQ(install_tests::RealPath(folder), record.folder);

  ManageShortcut("Installation fortsetzen.lnk", true, &log);
  EXPECT_EQ("Installation fortsetzen", LookUpInMenu()["name"]);
  const auto ours = [] {
    std::set<std::string> names = ScratchDesktop::Contents(Session().data + "/applications");
    names.erase("stubtest-handler.desktop");
    return names;
  };
  EXPECT_EQ((std::set<std::string>{STUB_LAUNCHER_ICON_NAME "-continue.desktop"}), ours());

  ManageShortcut("Continue installation.lnk", false, &log);
  ManageShortcut("Installation fortsetzen.lnk", false, &log);
  EXPECT_FALSE(std::filesystem::exists(desktop / "Continue installation.desktop"));
  EXPECT_FALSE(std::filesystem::exists(MenuEntryFile()));
  const MenuLookup gone = LookUpInMenu();
  EXPECT_FALSE(gone.found) << "GIO still finds " << gone["file"];
  EXPECT_EQ("no", gone["listed"]);
  EXPECT_EQ((std::set<std::string>{}), ours()) << "nothing of ours is left in the menu's folder";
  EXPECT_EQ(std::vector<std::string>{}, ErrorLines(log));
}

// Where the launcher's folder is missing (no desktop folder, as on systems
// without one, or a subfolder the name gives), the log says so in one
// line, and the menu still has the launcher, made and removed as always;
// nothing creates the desktop folder.
TEST(ManageShortcut, WithoutItsFolderTheLauncherIsInTheMenuAndTheLogSaysSo) {
  testing_support::ScratchFolder scratch;
  const std::string stub = scratch / "stub";
  install_tests::WriteExecutable(stub, install_tests::kRecorderScript);
  SetArguments({"/copy/stub", "run=1", "shortcut=" + stub});
  testing_support::WriteTextFile(scratch / "a file", "not a folder\n");
  std::filesystem::create_directories(scratch / "Desktop there");
  struct Case {
    const char* what;
    std::string desktop;  // user-dirs.dirs's folder
    std::string name;
    std::string missing;  // the folder the log names
  } cases[] = {
      {"no desktop folder", scratch / "Desktop", "Continue.lnk", scratch / "Desktop"},
      {"a file where the desktop folder would be", scratch / "a file", "Continue.lnk", scratch / "a file"},
      {"a subfolder of the desktop that is not there", scratch / "Desktop there", "missing/Continue.lnk",
       scratch / "Desktop there/missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UserDirs dirs("XDG_DESKTOP_DIR=\"" + c.desktop + "\"\n");
    logging::FileLogger log;
    ManageShortcut(c.name, true, &log);
    EXPECT_EQ(
        (std::vector<std::string>{"ManageShortcut: no launcher on the desktop: the folder " + c.missing +
                                  " does not exist; the applications menu entry " + MenuEntryFile() + " is made"}),
        ErrorLines(log));
    const MenuLookup menu = LookUpInMenu();
    EXPECT_TRUE(menu.found);
    EXPECT_EQ("Continue", menu["name"]);
    EXPECT_EQ(std::vector<std::string>{stub}, ExecArgv(menu["commandline"]));
    EXPECT_EQ((std::set<std::string>{"a file", "Desktop there", "stub"}), [&] {
      std::set<std::string> top;
      for (const auto& entry : std::filesystem::directory_iterator(scratch.path()))
        top.insert(entry.path().filename().string());
      return top;
    }()) << "a folder was made for the launcher";
    EXPECT_TRUE(std::filesystem::is_empty(scratch / "Desktop there"));

    ManageShortcut(c.name, false, &log);
    EXPECT_FALSE(std::filesystem::exists(MenuEntryFile()));
    EXPECT_EQ(1u, ErrorLines(log).size()) << "removing what is not there is no failure";
  }
}

// The menu's copy cannot be written (a file where the applications folder
// would be): the launcher on the desktop is still made, and the log says
// which copy is missing and why.
TEST(ManageShortcut, AMenuEntryThatCannotBeWrittenLeavesTheLauncherAndALogLine) {
  ScratchDesktop desktop;
  const std::string stub = desktop.scratch() / "stub";
  SetArguments({"/copy/stub", "run=1", "shortcut=" + stub});
  const std::string data = desktop.scratch() / "data";
  std::filesystem::create_directories(data);
  testing_support::WriteTextFile(data + "/applications", "not a folder\n");
  ScopedEnv dataHome("XDG_DATA_HOME", data.c_str());
  logging::FileLogger log;
  ManageShortcut("Continue.lnk", true, &log);
  EXPECT_TRUE(std::filesystem::exists(desktop / "Continue.desktop"));
  EXPECT_EQ((std::vector<std::string>{"ManageShortcut: the launcher " + (desktop / "Continue.desktop") +
                                      " is made; the applications menu entry " + data + "/applications/" +
                                      STUB_LAUNCHER_ICON_NAME "-continue.desktop could not be written (" +
                                      sys::ErrnoText(ENOTDIR) + ")"}),
            ErrorLines(log));
  ManageShortcut("Continue.lnk", false, &log);
  EXPECT_FALSE(std::filesystem::exists(desktop / "Continue.desktop"));
  EXPECT_EQ("not a folder\n", testing_support::ReadTextFile(data + "/applications"));
}

// A symbolic link planted where the menu entry goes (pointing at a file of
// the user's, or at nothing yet) is replaced by the entry, and removing
// the entry removes the link: neither writes or removes what it points to.
TEST(ManageShortcut, ALinkWhereTheMenuEntryGoesIsNeverFollowed) {
  ScratchDesktop desktop;
  const std::string stub = desktop.scratch() / "stub";
  install_tests::WriteExecutable(stub, install_tests::kRecorderScript);
  SetArguments({"/copy/stub", "run=1", "shortcut=" + stub});
  const std::string victim = desktop.scratch() / "victim";
  const std::string nowhere = desktop.scratch() / "nowhere";
  for (const std::string& pointee : {victim, nowhere}) {
    SCOPED_TRACE(pointee);
    if (pointee == victim) testing_support::WriteTextFile(victim, "the user's own\n");
    std::filesystem::create_symlink(pointee, MenuEntryFile());
    ManageShortcut("Continue.lnk", true, nullptr);
    EXPECT_FALSE(std::filesystem::is_symlink(MenuEntryFile()));
    EXPECT_NE(std::string::npos, testing_support::ReadTextFile(MenuEntryFile()).find("\nName=Continue\n"));
    EXPECT_TRUE(LookUpInMenu().found);
    if (pointee == victim)
      EXPECT_EQ("the user's own\n", testing_support::ReadTextFile(victim));
    else
      EXPECT_FALSE(std::filesystem::exists(nowhere));

    std::filesystem::remove(MenuEntryFile());
    std::filesystem::create_symlink(pointee, MenuEntryFile());
    ManageShortcut("Continue.lnk", false, nullptr);
    EXPECT_FALSE(std::filesystem::is_symlink(MenuEntryFile())) << "the link stayed";
    if (pointee == victim)
      EXPECT_EQ("the user's own\n", testing_support::ReadTextFile(victim));
    else
      EXPECT_FALSE(std::filesystem::exists(nowhere));
  }
}

TEST(ManageShortcut, CreatesNothingWhereItMustNot) {
  struct Case {
    const char* what;
    std::string name;
    bool withShortcutArgument;
    std::string target;  // the "shortcut=" value; the stub when empty
    std::set<std::string> expectedOnDesktop;
    // A name the desktop takes has its copy in the menu even where its
    // folder is missing; a refused one has none either.
    bool inMenu;
  };
  ScratchDesktop desktop;
  std::filesystem::create_directories(desktop / "sub");
  const std::string stub = desktop.scratch() / "stub";
  const Case cases[] = {
      {"empty name", "", true, "", {"sub"}, false},
      {"started without shortcut=", "Continue.lnk", false, "", {"sub"}, false},
      {"into a subfolder that exists", "sub/Continue.lnk", true, "", {"sub", "sub/Continue.desktop"}, true},
      {"into a subfolder that does not", "missing/Continue.lnk", true, "", {"sub"}, true},
      {"above the desktop", "../Continue.lnk", true, "", {"sub"}, false},
      {"an absolute name", desktop.scratch().path() + "/Continue.lnk", true, "", {"sub"}, false},
      {"a stub path that a launcher cannot hold", "Continue.lnk", true, "/a\nb/stub", {"sub"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.withShortcutArgument)
      SetArguments({"/copy/stub", "run=1", "shortcut=" + (c.target.empty() ? stub : c.target)});
    else
      SetArguments({"/copy/stub", "run=1"});
    ManageShortcut(c.name, true, nullptr);
    EXPECT_EQ(c.expectedOnDesktop, ScratchDesktop::Contents(desktop.path()));
    EXPECT_EQ(c.inMenu, std::filesystem::exists(MenuEntryFile()));
    std::filesystem::remove(MenuEntryFile());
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
    EXPECT_EQ(EILSEQ, CreateShellLink(target, desktop / "Direct.desktop").error());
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
    ManageShortcut("Continue.lnk", true, nullptr);
    ManageShortcut("Continue.lnk", false, nullptr);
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
      ManageShortcut("Continue.lnk", true, nullptr);
      ManageShortcut("Other.lnk", true, nullptr);
      ManageShortcut("Continue.lnk", false, nullptr);
      return ScratchDesktop::Contents(desktop) == std::set<std::string>{"Continue.desktop"} &&
                     testing_support::ReadTextFile(desktop + "/Continue.desktop") == "kept\n"
                 ? 0
                 : 1;
    });
    EXPECT_EQ(0, failures);
  }
}

}  // namespace
