// The continue-installation launcher's copy in the applications menu: the
// same desktop entry (launcher_entry.h) in the user's applications folder,
// where every desktop looks for applications, so that the launcher is found
// even where the desktop folder shows no icons or does not exist. It lives
// as long as the launcher: made when the launcher is, removed when it is.
//
// UI thread.
#pragma once

#include <string>
#include <string_view>

#include "sys/result.h"

namespace desktop {

// The entry's desktop file id: the launcher icon's name (the product's own,
// a build setting) + "-continue.desktop". One per product, whatever name
// the page gives the launcher, so that a run in another language replaces
// it rather than adding a second one.
std::string MenuEntryFileName();

// $XDG_DATA_HOME (else ~/.local/share) + "/applications/" +
// MenuEntryFileName(); the data folder's error without a home folder.
sys::Result<std::string> MenuEntryPath();

// Writes the entry (0644) that shows name and icon (none when empty) and
// starts target from its folder, making the applications folder (0700) when
// it is missing; replaces whatever has the entry's name, a symbolic link
// included, never following it. EILSEQ when the name or the target cannot
// be held by a desktop entry; else the errno of the step that failed.
sys::Result<void> CreateMenuEntry(std::string_view name, std::string_view target, std::string_view iconName);

// Removes the entry (a symbolic link of its name itself, never what it
// points to); one that is not there is what removing wants.
sys::Result<void> RemoveMenuEntry();

}  // namespace desktop
