#include "desktop/menu_entry.h"

#include <unistd.h>

#include <cerrno>

#include "desktop/launcher_entry.h"
#include "desktop/launcher_icon.h"
#include "sys/file_io.h"
#include "sys/xdg_user_dir.h"

namespace desktop {
namespace {

// Where menus file a program that installs software: beside the system's
// own package tools, once in every menu layout (a second main category
// would show it twice in menus that list by category).
constexpr std::string_view kMenuCategories = "System;PackageManager;";

// Menu entries are found by name and read, never run as files: the
// desktop folder's executable mode is not needed here.
constexpr mode_t kMenuEntryMode = 0644;

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

std::string MenuEntryFileName() { return std::string(LauncherIconName()) + "-continue.desktop"; }

sys::Result<std::string> MenuEntryPath() {
  sys::Result<std::string> data = sys::XdgDataHome();
  if (!data.ok()) return data;
  std::string path = std::move(data).value();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/applications/" + MenuEntryFileName();
}

sys::Result<void> CreateMenuEntry(std::string_view name, std::string_view target, std::string_view iconName) {
  SYS_TRY_ASSIGN(const std::string path, MenuEntryPath());
  const auto text = LauncherEntryText({name, target, iconName, kMenuCategories});
  if (!text) return sys::Errno(EILSEQ);
  // A new account's data folder often has no applications folder yet.
  if (!sys::MakeFolders(FolderOf(path))) return sys::LastErrno();
  return WriteEntryFile(path, *text, kMenuEntryMode);
}

sys::Result<void> RemoveMenuEntry() {
  SYS_TRY_ASSIGN(const std::string path, MenuEntryPath());
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) return sys::LastErrno();
  return {};
}

}  // namespace desktop
