// The continue-installation launcher's icon: the build's PNG
// (STUB_LAUNCHER_ICON), carried inside the program so that it stays one
// file, and written into the user's icon theme, where the launcher's
// Icon=<name> finds it. It lives as long as the launcher: written when the
// launcher is, removed when the launcher is.
//
// UI thread. Nothing is reported: a desktop without the icon shows its own.
#pragma once

#include <string>
#include <string_view>

namespace desktop {

// The icon's name, which a launcher's Icon= gives: the build's PNG file
// name without ".png".
std::string_view LauncherIconName();

// The PNG's bytes as built in.
std::string_view LauncherIconBytes();

// $XDG_DATA_HOME (else ~/.local/share) + "/icons/hicolor/<N>x<N>/apps/" +
// name + ".png", N being the icon's side; empty without a home folder.
std::string LauncherIconPath();

// Writes the icon to LauncherIconPath(), making the folders to it, whole or
// not at all (written beside and renamed over it); true when it is there.
bool InstallLauncherIcon();

// Removes the icon; one that is not there is what removing wants.
void RemoveLauncherIcon();

}  // namespace desktop
