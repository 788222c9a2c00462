/*
 * Embeds the icon in the executable's read-only data and copies it into the user's hicolor theme
 * folder. Installing and removing both take the file's place from LauncherIconPath, so they agree
 * on it while the data folder stays the same. The bytes go to a temporary sibling first, which a
 * rename then puts in place.
 */
#include "desktop/launcher_icon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sys/file_io.h"
#include "sys/unique_fd.h"
#include "sys/xdg_user_dir.h"

#if !defined(STUB_LAUNCHER_ICON) || !defined(STUB_LAUNCHER_ICON_NAME) || !defined(STUB_LAUNCHER_ICON_SIZE_FOLDER)
#error "The launcher's icon is a build-time setting (CMakeLists.txt)"
#endif

// The icon's bytes, placed by the assembler from the build's PNG.
__asm__(
    ".section .rodata.stub_launcher_icon,\"a\",@progbits\n"
    ".hidden stub_launcher_icon_begin\n"
    "stub_launcher_icon_begin:\n"
    ".incbin \"" STUB_LAUNCHER_ICON
    "\"\n"
    ".hidden stub_launcher_icon_end\n"
    "stub_launcher_icon_end:\n"
    ".previous\n");
extern "C" const char stub_launcher_icon_begin[];
extern "C" const char stub_launcher_icon_end[];

namespace desktop {

std::string_view LauncherIconName() { return STUB_LAUNCHER_ICON_NAME; }

std::string_view LauncherIconBytes() {
  // The end label sits right after the last byte, so the difference is the length; no terminating
  // zero is added.
  return {stub_launcher_icon_begin, static_cast<std::size_t>(stub_launcher_icon_end - stub_launcher_icon_begin)};
}

std::string LauncherIconPath() {
  // A failed lookup counts as no folder; the empty path then makes installing return false and
  // removing do nothing.
  std::string data = sys::XdgDataHome().value_or(std::string());
  if (data.empty()) return {};
  while (data.size() > 1 && data.back() == '/') data.pop_back();
  return data + "/icons/hicolor/" STUB_LAUNCHER_ICON_SIZE_FOLDER "/apps/" + std::string(LauncherIconName()) + ".png";
}

bool InstallLauncherIcon() {
  const std::string path = LauncherIconPath();
  if (path.empty()) return false;
  const std::size_t slash = path.rfind('/');
  const std::string folder = path.substr(0, slash);
  if (!sys::MakeFolders(folder)) return false;
  std::string temporary = folder + "/.stub-icon-XXXXXX";
  sys::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return false;
  const std::string_view bytes = LauncherIconBytes();
  // mkostemp makes the file accessible to its owner alone, hence the mode. Release gives the
  // descriptor up so that it is closed once, and a failing close counts as a failed write.
  const bool written = ::fchmod(fd.Get(), 0644) == 0 && sys::WriteAll(fd.Get(), bytes.data(), bytes.size()).ok() &&
                       ::close(fd.Release()) == 0;
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

void RemoveLauncherIcon() {
  const std::string path = LauncherIconPath();
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace desktop
