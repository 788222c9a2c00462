#include "desktop/desktop_shell_launch.h"

#include <gdk/gdk.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "app/command_line.h"
#include "base/glib_ptr.h"
#include "com/win32_error.h"
#include "sys/detached_spawn.h"

namespace desktop {
namespace {

using com::HRESULT;
using com::HRESULT_FROM_WIN32;

// What the shell answers when no program is associated with a file or URL.
constexpr com::DWORD kErrorNoAssociation = 1155;

HRESULT FromErrno(int error) { return HRESULT_FROM_WIN32(com::Win32ErrorFromErrno(error)); }

HRESULT FromGError(const GError* error) {
  if (!error) return com::E_FAIL;
  if (error->domain == G_SPAWN_ERROR) {
    switch (error->code) {
      case G_SPAWN_ERROR_NOENT: return FromErrno(ENOENT);
      case G_SPAWN_ERROR_ACCES: return FromErrno(EACCES);
      case G_SPAWN_ERROR_PERM: return FromErrno(EPERM);
      case G_SPAWN_ERROR_NOMEM: return FromErrno(ENOMEM);
      case G_SPAWN_ERROR_NOEXEC: return FromErrno(ENOEXEC);
      case G_SPAWN_ERROR_TOO_BIG: return FromErrno(E2BIG);
      case G_SPAWN_ERROR_CHDIR: return FromErrno(ENOTDIR);
      default: return com::E_FAIL;
    }
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_NOT_FOUND: return FromErrno(ENOENT);
      case G_IO_ERROR_PERMISSION_DENIED: return FromErrno(EACCES);
      case G_IO_ERROR_NOT_SUPPORTED: return HRESULT_FROM_WIN32(kErrorNoAssociation);
      default: return com::E_FAIL;
    }
  }
  return com::E_FAIL;
}

// Only the product's setup runs elevated; the installer itself runs as the
// user. Started as root by sudo or pkexec on behalf of another account, it
// cannot start a browser or program as that account without guessing at its
// session, and starting them as root is what this launch exists to avoid:
// nothing is started then. A root login's session is root's own.
bool RunningAsRootForAnotherUser() {
  if (geteuid() != 0) return false;
  for (const char* name : {"SUDO_UID", "PKEXEC_UID"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    char* end = nullptr;
    const unsigned long uid = std::strtoul(value, &end, 10);
    if (*end != '\0' || uid != 0) return true;
  }
  return false;
}

std::string HomeFolder() {
  const char* home = g_get_home_dir();
  return home && *home ? home : "/";
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The display's context gives started programs our screen and startup
// notification; without an open display GIO's plain one does.
GAppLaunchContext* NewLaunchContext() {
  if (GdkDisplay* display = gdk_display_get_default()) {
    return G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
  }
  return g_app_launch_context_new();
}

// Runs in the started process before its exec: only async-signal-safe calls.
void EnterFolder(gpointer folder) {
  if (chdir(static_cast<const char*>(folder)) != 0 && chdir("/") != 0) {
  }
}

// Our current folder is the private folder that goes away when we end; a
// program started from it would keep a deleted folder as its own. So it
// starts in `folder` unless its desktop entry names a folder of its own.
HRESULT LaunchWithGio(GAppInfo* info, const std::string& uri, const std::string& folder) {
  auto context = base::GObjectPtr<GAppLaunchContext>::Adopt(NewLaunchContext());
  base::GOwned<GList> uris;
  if (!uri.empty()) uris.Reset(g_list_append(nullptr, const_cast<char*>(uri.c_str())));
  base::GOwned<GError> failure;
  gboolean launched;
  if (G_IS_DESKTOP_APP_INFO(info)) {
    GDesktopAppInfo* desktopInfo = G_DESKTOP_APP_INFO(info);
    // A entry made from a command line has no key file to ask.
    bool ownFolder = false;
    if (g_desktop_app_info_get_filename(desktopInfo) && g_desktop_app_info_has_key(desktopInfo, "Path")) {
      base::GOwned<char> path(g_desktop_app_info_get_string(desktopInfo, "Path"));
      ownFolder = path && *path.Get();
    }
    launched = g_desktop_app_info_launch_uris_as_manager(
        desktopInfo, uris.Get(), context.Get(), G_SPAWN_SEARCH_PATH, ownFolder ? nullptr : EnterFolder,
        const_cast<char*>(folder.c_str()), nullptr, nullptr, failure.GetAddressOf());
  } else {
    launched = g_app_info_launch_uris(info, uris.Get(), context.Get(), failure.GetAddressOf());
  }
  return launched ? com::S_OK : FromGError(failure.Get());
}

// Without a handler of GIO's, the desktop's own opener may still know one.
HRESULT OpenWithDesktopOpener(const std::string& target, HRESULT gioFailure) {
  base::GOwned<char> opener(g_find_program_in_path("xdg-open"));
  if (!opener) return gioFailure;
  const std::string program = opener.Get();
  return sys::SpawnDetached(program, {program, target}, HomeFolder()).ok() ? com::S_OK : gioFailure;
}

HRESULT OpenUri(const std::string& uri, const std::string& scheme) {
  base::GObjectPtr<GAppInfo> handler;
  HRESULT hr = HRESULT_FROM_WIN32(kErrorNoAssociation);
  if (g_ascii_strcasecmp(scheme.c_str(), "file") != 0)
    handler = base::GObjectPtr<GAppInfo>::Adopt(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
  if (!handler) {
    // file: URIs, and schemes that a virtual file system serves, are opened
    // by the handler of what they point at.
    auto file = base::GObjectPtr<GFile>::Adopt(g_file_new_for_uri(uri.c_str()));
    base::GOwned<GError> failure;
    handler =
        base::GObjectPtr<GAppInfo>::Adopt(g_file_query_default_handler(file.Get(), nullptr, failure.GetAddressOf()));
    if (!handler && failure && !(failure->domain == G_IO_ERROR && failure->code == G_IO_ERROR_NOT_SUPPORTED)) {
      hr = FromGError(failure.Get());
    }
  }
  // Nothing there to open, as for a missing path: no opener can do better.
  if (!handler && hr == HRESULT_FROM_WIN32(com::ERROR_FILE_NOT_FOUND)) return hr;
  if (handler) hr = LaunchWithGio(handler.Get(), uri, HomeFolder());
  return com::SUCCEEDED(hr) ? hr : OpenWithDesktopOpener(uri, hr);
}

HRESULT OpenDocument(const std::string& path) {
  auto file = base::GObjectPtr<GFile>::Adopt(g_file_new_for_path(path.c_str()));
  base::GOwned<GError> failure;
  auto handler =
      base::GObjectPtr<GAppInfo>::Adopt(g_file_query_default_handler(file.Get(), nullptr, failure.GetAddressOf()));
  HRESULT hr = HRESULT_FROM_WIN32(kErrorNoAssociation);
  if (handler) {
    base::GOwned<char> uri(g_file_get_uri(file.Get()));
    hr = LaunchWithGio(handler.Get(), uri.Get(), HomeFolder());
  }
  return com::SUCCEEDED(hr) ? hr : OpenWithDesktopOpener(path, hr);
}

// The parameters are one Windows command-line tail, the program's
// arguments; split by the rules that program would apply, each becomes one
// argument exactly, never text for a shell.
std::vector<std::string> SplitParameters(const std::string& parameters) {
  std::vector<std::string> arguments = app::SplitCommandLine("program " + parameters);
  arguments.erase(arguments.begin());
  return arguments;
}

HRESULT StartProgram(const std::string& path, const std::string& parameters) {
  std::vector<std::string> argv{path};
  for (auto& argument : SplitParameters(parameters)) argv.push_back(std::move(argument));
  const std::string folder = FolderOf(path);

  // GIO takes an Exec line: every element quoted for its parser, and "%"
  // doubled so that none reads as a field code.
  std::string commandLine;
  for (const auto& element : argv) {
    base::GOwned<char> quoted(g_shell_quote(element.c_str()));
    if (!commandLine.empty()) commandLine += ' ';
    for (const char* c = quoted.Get(); *c; ++c) {
      commandLine += *c;
      if (*c == '%') commandLine += '%';
    }
  }
  base::GOwned<GError> failure;
  auto info = base::GObjectPtr<GAppInfo>::Adopt(
      g_app_info_create_from_commandline(commandLine.c_str(), nullptr, G_APP_INFO_CREATE_NONE, failure.GetAddressOf()));
  HRESULT hr = info ? LaunchWithGio(info.Get(), std::string(), folder) : FromGError(failure.Get());
  if (com::SUCCEEDED(hr)) return hr;
  return sys::SpawnDetached(path, argv, folder).ok() ? com::S_OK : hr;
}

}  // namespace

HRESULT LaunchViaDesktopShell(const std::string& file, const std::string& parameters) {
  if (file.empty()) return HRESULT_FROM_WIN32(com::ERROR_FILE_NOT_FOUND);
  if (RunningAsRootForAnotherUser()) return com::E_ACCESSDENIED;

  // A URL goes to its scheme's handler; parameters mean nothing to a
  // document or page, as on the desktop.
  if (base::GOwned<char> scheme(g_uri_parse_scheme(file.c_str())); scheme) return OpenUri(file, scheme.Get());
  const std::string path = base::GOwned<char>(g_canonicalize_filename(file.c_str(), nullptr)).Get();
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return FromErrno(errno);
  if (S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0) return StartProgram(path, parameters);
  return OpenDocument(path);
}

}  // namespace desktop
