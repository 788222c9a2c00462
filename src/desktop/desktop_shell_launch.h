// Starting a program, or opening a document or URL, the way the desktop
// would: with the desktop's default handler, as the logged-in user and in
// the user's own environment, not as a child that inherits the installer's.
//
// UI thread.
#pragma once

#include <string>

#include "com/hresult.h"

namespace desktop {

// S_OK when the start was handed over, otherwise the failure. parameters
// may be empty; for a program they are its command line's arguments, one
// Windows-style command-line tail; documents and URLs ignore them.
com::HRESULT LaunchViaDesktopShell(const std::string& file, const std::string& parameters);

}  // namespace desktop
