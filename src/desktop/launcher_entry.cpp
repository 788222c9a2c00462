#include "desktop/launcher_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "com/utf16.h"
#include "sys/file_io.h"
#include "sys/unique_fd.h"

namespace desktop {
namespace {

// The folder part of a path as the launcher's working folder: everything
// before the last "/", the root staying "/"; empty without a "/".
std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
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

}  // namespace

std::optional<std::string> LauncherEntryText(const LauncherEntry& entry) {
  const auto name = StringValue(entry.name);
  const auto exec = ExecValue(entry.target);
  const auto folder = StringValue(FolderOf(entry.target));
  if (!name || !exec || !folder) return std::nullopt;
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n";
  text += "Name=" + *name + "\n";
  text += "Exec=" + *exec + "\n";
  if (!folder->empty()) text += "Path=" + *folder + "\n";
  if (!entry.iconName.empty()) text += "Icon=" + std::string(entry.iconName) + "\n";
  text += "Terminal=false\n";
  if (!entry.categories.empty()) text += "Categories=" + std::string(entry.categories) + "\n";
  return text;
}

sys::Result<void> WriteEntryFile(const std::string& path, std::string_view text, mode_t mode) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return sys::Errno(EINVAL);
  const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  // The sibling's name is short and hidden, and does not end in ".desktop",
  // so that neither the desktop nor the menu shows it meanwhile. mkostemp
  // makes it new (O_EXCL): nothing planted under that name is opened.
  std::string temporary = folder + (folder == "/" ? "" : "/") + ".stub-launcher-XXXXXX";
  sys::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return sys::LastErrno();
  sys::Result<void> written = sys::WriteAll(fd.Get(), text.data(), text.size());
  if (written.ok() && (::fchmod(fd.Get(), mode) != 0 || ::fsync(fd.Get()) != 0 || ::close(fd.Release()) != 0))
    written = sys::LastErrno();
  // rename() replaces the name itself, a symbolic link included.
  if (written.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) written = sys::LastErrno();
  if (!written.ok()) ::unlink(temporary.c_str());
  return written;
}

}  // namespace desktop
