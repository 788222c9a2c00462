// The desktop launcher that starts the installer again, so that an
// interrupted installation can be continued: a desktop entry of the page's
// name in the user's desktop folder that starts the stub file (the path the
// relaunch passes as "shortcut=") from the stub's folder, and its copy in
// the applications menu (menu_entry.h), found where the desktop folder is
// hidden or missing.
//
// UI thread. The page hears nothing of a failure: a launcher that cannot
// be written leaves its folder unchanged, and the run's log says which of
// the two was not made, and why.
#pragma once

#include <string>
#include <string_view>

#include "sys/result.h"

namespace logging {
class FileLogger;
}

namespace desktop {

// Creates (create true, and only when the command line carries "shortcut=")
// or deletes the launcher named name, with its copy in the applications
// menu and its icon (launcher_icon.h); an empty name, or one that
// MakeDesktopPath refuses, does nothing. The menu's copy is made and
// removed also where the desktop folder is missing. What was not made or
// not removed is one ERROR line in log (none when null).
void ManageShortcut(const std::string& name, bool create, logging::FileLogger* log);

// The user's desktop folder (XDG's DESKTOP directory) joined with name,
// whose last part names a launcher: ".lnk" (any case) becomes ".desktop",
// ".desktop" stays, anything else gets ".desktop" added. Empty when there
// is no desktop folder, or when the name would leave it (absolute, a drive,
// ".." above it) or ends in a folder rather than a file.
std::string MakeDesktopPath(const std::string& name);

// Writes a launcher at shortcutPath that starts target from target's folder
// and shows the icon of the theme named iconName (none when empty),
// replacing a file of that name whole (never a part-written launcher); a
// target that a desktop entry cannot hold (control characters, invalid
// UTF-8) writes nothing and gives EILSEQ; else the errno of the step that
// failed (ENOENT or ENOTDIR: the folder is not there).
sys::Result<void> CreateShellLink(const std::string& target, const std::string& shortcutPath,
                                  std::string_view iconName = {});

}  // namespace desktop
