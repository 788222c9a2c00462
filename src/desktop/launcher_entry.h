// The desktop entry of the continue-installation launcher: its text and
// its file. The launcher on the desktop and its copy in the applications
// menu are the same entry, so that both start the same program and show the
// same name and icon; only where the file lies, its mode and its menu
// sections differ.
//
// UI thread (any thread would do: nothing here is shared).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "sys/result.h"

namespace desktop {

struct LauncherEntry {
  std::string_view name;        // Name=: what the desktop and the menu show
  std::string_view target;      // the program started, with no arguments, from its own folder
  std::string_view iconName;    // Icon=: a name in the icon theme; none when empty
  std::string_view categories;  // Categories=: the menu's sections, ";"-ended; none when empty
};

// The entry's text. Nothing when a value cannot be held by a desktop entry:
// a control character or invalid UTF-8 in the name or the target, or no
// target at all.
std::optional<std::string> LauncherEntryText(const LauncherEntry& entry);

// Writes text as the file at path with the given mode, replacing whatever
// has that name whole: written to a hidden sibling and renamed over it, so
// that a reader or a crash sees the old file or the new one, never a part,
// and a symbolic link of that name is replaced, never followed. The errno
// of the step that failed; the sibling is gone either way.
sys::Result<void> WriteEntryFile(const std::string& path, std::string_view text, mode_t mode);

}  // namespace desktop
