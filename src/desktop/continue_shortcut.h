// The desktop launcher that starts the installer again, so that an
// interrupted installation can be continued: a desktop entry of the page's
// name in the user's desktop folder that starts the stub file (the path the
// relaunch passes as "shortcut=") from the stub's folder.
//
// UI thread. Nothing is reported: a failure leaves the desktop unchanged.
#pragma once

#include <string>
#include <string_view>

namespace desktop {

// Creates (create true, and only when the command line carries "shortcut=")
// or deletes the launcher named name, with its icon (launcher_icon.h); an
// empty name does nothing.
void ManageShortcut(const std::string& name, bool create);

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
// UTF-8) writes nothing.
void CreateShellLink(const std::string& target, const std::string& shortcutPath, std::string_view iconName = {});

}  // namespace desktop
