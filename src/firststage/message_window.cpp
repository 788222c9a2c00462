#include "firststage/message_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "sys/file_io.h"
#include "sys/process.h"
#include "sys/unique_fd.h"

namespace firststage {
namespace {

// In the order tried: the GNOME and KDE dialogs look like the desktop's
// own; xmessage comes with the X11 utilities almost everywhere else.
constexpr const char* kTools[] = {"zenity", "kdialog", "xmessage"};

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The first executable file named `tool` in PATH's folders; relative
// folders (an empty element among them) are skipped, since they name
// whatever the working folder holds.
std::optional<std::string> FindOnPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  const std::string folders(path);
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const std::string folder = folders.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder[0] != '/') continue;
    const std::string candidate = folder + "/" + tool;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
  sys::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return false;
  return sys::WriteAll(fd.Get(), text.data(), text.size()).ok() && close(fd.Release()) == 0;
}

}  // namespace

std::string EscapeMarkup(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '&')
      escaped += "&amp;";
    else if (c == '<')
      escaped += "&lt;";
    else if (c == '>')
      escaped += "&gt;";
    else
      escaped += c;
  }
  return escaped;
}

WindowCommand MessageWindowCommand(const std::string& tool, const std::string& path, const std::string& title,
                                   const std::string& text, const std::string& textFile) {
  if (tool == "zenity") {
    // One element each, option and value joined: the value cannot be read
    // as an option of its own.
    return {path, {path, "--error", "--title=" + title, "--text=" + EscapeMarkup(text)}};
  }
  if (tool == "kdialog") return {path, {path, "--title", title, "--error", text}};
  // xmessage takes the words after its options as the message, and the X
  // toolkit reads options among them: the text comes from a file instead.
  WindowCommand command{path, {path, "-title", title, "-center", "-buttons", "OK:0", "-default", "OK"}};
  // Without the toolkit's international mode it draws each byte of UTF-8
  // as a Latin-1 character; with it, text in the locale's encoding, in the
  // X server's fonts for it. English stays in the plain mode, which needs no
  // font set.
  if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    command.arguments.push_back("-xrm");
    command.arguments.push_back("*international: true");
  }
  command.arguments.push_back("-file");
  command.arguments.push_back(textFile);
  return command;
}

std::string ShowMessageWindow(const std::string& title, const std::string& text, const std::string& scratchFolder) {
  if (!HasDisplay()) return {};
  for (const char* tool : kTools) {
    const std::optional<std::string> path = FindOnPath(tool);
    if (!path) continue;
    const std::string textFile = scratchFolder + "message.txt";
    if (std::string(tool) == "xmessage" && (scratchFolder.empty() || !WriteTextFile(textFile, text))) continue;
    const WindowCommand command = MessageWindowCommand(tool, *path, title, text, textFile);
    const sys::Result<int> ended = sys::SpawnAndWait(command.program, command.arguments);
    if (std::string(tool) == "xmessage") unlink(textFile.c_str());
    // A tool that could not open its window (no server behind DISPLAY, say)
    // ends at once in error: the next one may still manage.
    if (ended.ok() && WIFEXITED(ended.value()) && WEXITSTATUS(ended.value()) <= 1) return tool;
  }
  return {};
}

}  // namespace firststage
