#include "desktop/continue_shortcut.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "base/glib_ptr.h"
#include "desktop/launcher_entry.h"
#include "desktop/launcher_icon.h"
#include "desktop/menu_entry.h"
#include "log/file_logger.h"
#include "sys/xdg_user_dir.h"

namespace desktop {
namespace {

constexpr std::string_view kLauncherSuffix = ".desktop";

// Desktops run only launchers that are executable.
constexpr mode_t kLauncherMode = 0755;

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  for (std::size_t k = 0; k < suffix.size(); ++k) {
    if (g_ascii_tolower(text[text.size() - suffix.size() + k]) != g_ascii_tolower(suffix[k])) return false;
  }
  return true;
}

// The page names a Windows shortcut ("... .lnk"); desktops run only files
// named *.desktop, so that is the name the launcher gets, for creating and
// deleting alike.
std::string LauncherFileName(std::string_view name) {
  if (EndsWithIgnoringCase(name, ".lnk"))
    return std::string(name.substr(0, name.size() - 4)) + std::string(kLauncherSuffix);
  if (EndsWith(name, kLauncherSuffix)) return std::string(name);
  return std::string(name) + std::string(kLauncherSuffix);
}

// What the desktop and the menu show: the launcher's file name without
// ".desktop".
std::string_view ShownName(std::string_view path) {
  std::string_view shown = path.substr(path.rfind('/') + 1);
  if (EndsWith(shown, kLauncherSuffix)) shown.remove_suffix(kLauncherSuffix.size());
  return shown;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The launcher's path relative to the desktop folder ("sub/x.desktop").
// A name is a path below the desktop folder: an absolute name, a drive, or
// ".." above the desktop would put the launcher (or the deletion) anywhere
// else, so none of them names a launcher; nor does one ending in a folder.
std::optional<std::string> PathBelowDesktop(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return std::nullopt;
  if (name.size() >= 2 && g_ascii_isalpha(name[0]) && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  std::string last;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    last = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (last == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!last.empty() && last != ".") {
      parts.push_back(last);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.empty() || last.empty() || last == "." || last == "..") return std::nullopt;
  parts.back() = LauncherFileName(parts.back());
  std::string below;
  for (const auto& part : parts) below += (below.empty() ? "" : "/") + part;
  return below;
}

std::string DesktopFolder() {
  std::string folder = sys::XdgUserDir("DESKTOP").value_or(std::string());
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string Join(const std::string& folder, const std::string& below) {
  return folder + (folder.back() == '/' ? "" : "/") + below;
}

// Desktops that ask before running a launcher from the desktop folder skip
// the question for one the user's session has marked trusted. Where no
// metadata store runs, the mark cannot be set, and the launcher is still
// there to be confirmed once.
void MarkTrusted(const std::string& path) {
  auto file = base::GObjectPtr<GFile>::Adopt(g_file_new_for_path(path.c_str()));
  g_file_set_attribute_string(file.Get(), "metadata::trusted", "true", G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
}

// Why a copy was not written, for the log.
std::string Why(int error) {
  return error == EILSEQ ? "it cannot hold the program's path or the name" : sys::ErrnoText(error);
}

std::string MenuEntryShown() {
  const sys::Result<std::string> path = MenuEntryPath();
  return path.ok() ? path.value() : "in no applications folder (" + path.ErrorText() + ")";
}

// One line for the two copies, written only when one of them is missing:
// which one, and why.
void LogMissingCopy(logging::FileLogger* log, const std::string& launcher, const sys::Result<void>& onDesktop,
                    const sys::Result<void>& inMenu) {
  if (log == nullptr || (onDesktop.ok() && inMenu.ok())) return;
  std::string desktopPart;
  if (onDesktop.ok())
    desktopPart = "the launcher " + launcher + " is made";
  else if (launcher.empty())
    desktopPart = "no launcher on the desktop: there is no desktop folder";
  else if (onDesktop.error() == ENOENT || onDesktop.error() == ENOTDIR)
    desktopPart = "no launcher on the desktop: the folder " + FolderOf(launcher) + " does not exist";
  else
    desktopPart = "the launcher " + launcher + " could not be written (" + Why(onDesktop.error()) + ")";
  const std::string menuPart = "the applications menu entry " + MenuEntryShown() +
                               (inMenu.ok() ? " is made" : " could not be written (" + Why(inMenu.error()) + ")");
  log->Error("ManageShortcut: %s; %s", desktopPart.c_str(), menuPart.c_str());
}

void CreateLaunchers(const std::string& launcher, std::string_view shown, logging::FileLogger* log) {
  std::string stubPath;
  if (!app::GetShortcutArgument(stubPath)) return;
  // A launcher names its icon only once the icon is in place.
  const std::string_view icon = InstallLauncherIcon() ? LauncherIconName() : std::string_view();
  // The desktop folder is never made: where it is missing, the desktop
  // shows none, and a made one would stay behind unseen.
  const sys::Result<void> onDesktop =
      launcher.empty() ? sys::Result<void>(sys::Errno(ENOENT)) : CreateShellLink(stubPath, launcher, icon);
  const sys::Result<void> inMenu = CreateMenuEntry(shown, stubPath, icon);
  LogMissingCopy(log, launcher, onDesktop, inMenu);
}

void RemoveLaunchers(const std::string& launcher, logging::FileLogger* log) {
  // A missing file is what deleting wants anyway.
  if (!launcher.empty() && ::unlink(launcher.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR && log) {
    const int error = errno;
    log->Error("ManageShortcut: the launcher %s could not be removed (%s)", launcher.c_str(),
               sys::ErrnoText(error).c_str());
  }
  if (const sys::Result<void> removed = RemoveMenuEntry(); !removed.ok() && log) {
    log->Error("ManageShortcut: the applications menu entry %s could not be removed (%s)", MenuEntryShown().c_str(),
               removed.ErrorText().c_str());
  }
  // The icon goes with the launcher it was written for.
  RemoveLauncherIcon();
}

}  // namespace

void ManageShortcut(const std::string& name, bool create, logging::FileLogger* log) {
  const std::optional<std::string> below = PathBelowDesktop(name);
  if (!below) return;
  const std::string desktop = DesktopFolder();
  const std::string launcher = desktop.empty() ? std::string() : Join(desktop, *below);
  if (create)
    CreateLaunchers(launcher, ShownName(*below), log);
  else
    RemoveLaunchers(launcher, log);
}

std::string MakeDesktopPath(const std::string& name) {
  const std::optional<std::string> below = PathBelowDesktop(name);
  const std::string desktop = DesktopFolder();
  if (!below || desktop.empty()) return {};
  return Join(desktop, *below);
}

sys::Result<void> CreateShellLink(const std::string& target, const std::string& shortcutPath,
                                  std::string_view iconName) {
  const auto text = LauncherEntryText({ShownName(shortcutPath), target, iconName, {}});
  if (!text) return sys::Errno(EILSEQ);
  SYS_TRY(WriteEntryFile(shortcutPath, *text, kLauncherMode));
  MarkTrusted(shortcutPath);
  return {};
}

}  // namespace desktop
