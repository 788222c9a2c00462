// PLACEHOLDER: the desktop launch is being written.
#include "install/desktop_shell_launch.h"

namespace downloadmanagercore {

com::HRESULT LaunchViaDesktopShell(const std::string&, const std::string&) { return com::E_NOTIMPL; }

}  // namespace downloadmanagercore
