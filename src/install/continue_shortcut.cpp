// PLACEHOLDER: the continue-installation launcher is being written.
#include "install/continue_shortcut.h"

namespace downloadmanagercore {

void ManageShortcut(const std::string&, bool) {}
std::string MakeDesktopPath(const std::string&) { return {}; }
void CreateShellLink(const std::string&, const std::string&) {}

}  // namespace downloadmanagercore
