// The user's well-known folders (desktop, downloads, ...) as the desktop's
// own `xdg-user-dir NAME` reports them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sys {

// The shell's "~": $HOME when it is absolute, else the account's home from
// the password database; empty when neither names one.
std::string HomeFolder();

// The user's cache folder: $XDG_CACHE_HOME when it is absolute, else
// HomeFolder() + "/.cache"; empty without a home folder. Nothing checks that
// it exists.
std::string XdgCacheHome();

// XDG_<name>_DIR from user-dirs.dirs in $XDG_CONFIG_HOME (else ~/.config),
// read afresh on every call so that a change made while we run counts; else
// that variable from our environment; else $HOME/Desktop for "DESKTOP" and
// $HOME for any other name. Only the file's documented forms count ("$HOME",
// "$HOME/..." and absolute paths in double quotes, with the shell's
// backslash escapes); the last assignment of the name wins, as when the
// file is sourced. Empty when there is no home folder to start from. Nothing
// checks that the folder exists.
std::string XdgUserDir(std::string_view name);

// The last valid assignment of XDG_<name>_DIR in the text of a
// user-dirs.dirs file, "$HOME" replaced by home; nothing when there is none.
// The value is always an absolute path.
std::optional<std::string> FindUserDirAssignment(std::string_view text, std::string_view name,
                                                 const std::string& home);

}  // namespace sys
