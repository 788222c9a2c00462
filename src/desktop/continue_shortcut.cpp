#include "desktop/continue_shortcut.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "base/glib_ptr.h"
#include "com/utf16.h"
#include "desktop/launcher_icon.h"
#include "sys/file_io.h"
#include "sys/unique_fd.h"
#include "sys/xdg_user_dir.h"

namespace desktop {
namespace {

constexpr std::string_view kLauncherSuffix = ".desktop";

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

// The folder part of a path as the launcher's working folder: everything
// before the last "/", the root staying "/"; empty without a "/".
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool HasControlCharacter(std::string_view text) {
  for (const unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// A value of type string or localestring: backslashes escaped, and blanks
// at either end written as "\s" so that readers do not trim them. Control
// characters have no place in these values; nothing when there is one.
std::optional<std::string> StringValue(std::string_view text) {
  if (HasControlCharacter(text) || !com::IsValidUtf8(text)) return std::nullopt;
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char c = text[k];
    if (c == '\\')
      out += "\\\\";
    else if (c == ' ' && (k == 0 || k + 1 == text.size()))
      out += "\\s";
    else
      out += c;
  }
  return out;
}

// The Exec value that runs exactly `program` with no arguments: quoted as
// one argument (with '"', '`', '$' and '\' escaped inside the quotes),
// "%" doubled so that no field code is seen, then escaped as a string value.
std::optional<std::string> ExecValue(std::string_view program) {
  if (program.empty()) return std::nullopt;
  std::string quoted = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return StringValue(quoted);
}

std::optional<std::string> LauncherText(const std::string& target, const std::string& fileName,
                                        std::string_view iconName) {
  std::string_view shown = fileName;
  if (EndsWith(shown, kLauncherSuffix)) shown.remove_suffix(kLauncherSuffix.size());
  const auto name = StringValue(shown);
  const auto exec = ExecValue(target);
  const auto folder = StringValue(FolderOf(target));
  if (!name || !exec || !folder) return std::nullopt;
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n";
  text += "Name=" + *name + "\n";
  text += "Exec=" + *exec + "\n";
  if (!folder->empty()) text += "Path=" + *folder + "\n";
  if (!iconName.empty()) text += "Icon=" + std::string(iconName) + "\n";
  text += "Terminal=false\n";
  return text;
}

// Desktops that ask before running a launcher from the desktop folder skip
// the question for one the user's session has marked trusted. Where no
// metadata store runs, the mark cannot be set, and the launcher is still
// there to be confirmed once.
void MarkTrusted(const std::string& path) {
  auto file = base::GObjectPtr<GFile>::Adopt(g_file_new_for_path(path.c_str()));
  g_file_set_attribute_string(file.Get(), "metadata::trusted", "true", G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
}

}  // namespace

void ManageShortcut(const std::string& name, bool create) {
  if (name.empty()) return;
  const std::string path = MakeDesktopPath(name);
  if (path.empty()) return;
  if (create) {
    std::string stubPath;
    if (!app::GetShortcutArgument(stubPath)) return;
    // A launcher names its icon only once the icon is in place.
    CreateShellLink(stubPath, path, InstallLauncherIcon() ? LauncherIconName() : std::string_view());
    return;
  }
  // A missing file is what deleting wants anyway; any other failure leaves
  // the desktop as it was, unreported like every failure here. The icon
  // goes with the launcher it was written for.
  unlink(path.c_str());
  RemoveLauncherIcon();
}

std::string MakeDesktopPath(const std::string& name) {
  // A name is a path below the desktop folder: an absolute name, a drive,
  // or ".." above the desktop would put the launcher (or the deletion)
  // anywhere else, so none of them names a launcher.
  if (name.empty() || name[0] == '/' || name[0] == '\\') return {};
  if (name.size() >= 2 && g_ascii_isalpha(name[0]) && name[1] == ':') return {};
  std::vector<std::string> parts;
  std::string last;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    last = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (last == "..") {
      if (parts.empty()) return {};
      parts.pop_back();
    } else if (!last.empty() && last != ".") {
      parts.push_back(last);
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The name must end in a file name, not in a folder.
  if (parts.empty() || last.empty() || last == "." || last == "..") return {};

  std::string path = sys::XdgUserDir("DESKTOP").value_or(std::string());
  if (path.empty()) return {};
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  parts.back() = LauncherFileName(parts.back());
  for (const auto& part : parts) {
    if (path.back() != '/') path += '/';
    path += part;
  }
  return path;
}

void CreateShellLink(const std::string& target, const std::string& shortcutPath, std::string_view iconName) {
  const std::size_t slash = shortcutPath.rfind('/');
  if (slash == std::string::npos || slash + 1 == shortcutPath.size()) return;
  const std::string folder = slash == 0 ? "/" : shortcutPath.substr(0, slash);
  const auto text = LauncherText(target, shortcutPath.substr(slash + 1), iconName);
  if (!text) return;

  // Written whole beside the launcher and renamed over it: a reader (or a
  // crash) sees the old launcher or the new one, never a part of one. The
  // name is short and hidden, so that desktops do not show it meanwhile.
  std::string temporary = folder + (folder == "/" ? "" : "/") + ".stub-launcher-XXXXXX";
  sys::UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return;
  // Desktops run only launchers that are executable.
  const bool written = fchmod(fd.Get(), 0755) == 0 && sys::WriteAll(fd.Get(), text->data(), text->size()).ok() &&
                       fsync(fd.Get()) == 0 && close(fd.Release()) == 0;
  if (!written || rename(temporary.c_str(), shortcutPath.c_str()) != 0) {
    unlink(temporary.c_str());
    return;
  }
  MarkTrusted(shortcutPath);
}

}  // namespace desktop
