// The user's well-known folders (desktop, downloads, ...) as the desktop's
// own `xdg-user-dir NAME` reports them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sys/result.h"

namespace sys {

// The shell's "~": $HOME when it is absolute, else the account's home from
// the password database; ENOENT when neither names one (or the database's
// error when it could not be read).
Result<std::string> HomeFolder();

// The user's cache folder: $XDG_CACHE_HOME when it is absolute, else
// HomeFolder() + "/.cache"; HomeFolder's error without a home folder.
// Nothing checks that it exists.
Result<std::string> XdgCacheHome();

// The user's data folder, in the same way: $XDG_DATA_HOME when absolute,
// else HomeFolder() + "/.local/share".
Result<std::string> XdgDataHome();

// XDG_<name>_DIR from user-dirs.dirs in $XDG_CONFIG_HOME (else ~/.config),
// read afresh on every call so that a change made while we run counts; else
// that variable from our environment; else $HOME/Desktop for "DESKTOP" and
// $HOME for any other name. Only the file's documented forms count ("$HOME",
// "$HOME/..." and absolute paths in double quotes, with the shell's
// backslash escapes); the last assignment of the name wins, as when the
// file is sourced. HomeFolder's error when there is no home folder to start
// from. Nothing checks that the folder exists.
Result<std::string> XdgUserDir(std::string_view name);

// The last valid assignment of XDG_<name>_DIR in the text of a
// user-dirs.dirs file, "$HOME" replaced by home; nothing when there is none
// (a text without one is no failure). The value is always an absolute path.
std::optional<std::string> FindUserDirAssignment(std::string_view text, std::string_view name, const std::string& home);

}  // namespace sys
