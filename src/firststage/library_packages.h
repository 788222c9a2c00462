// Which package brings a library the installer needs, on the distributions
// a person is most likely to run: the names to put after "apt install",
// "dnf install" and "pacman -S".
//
// Any thread; constant data.
#pragma once

#include <optional>
#include <string_view>

namespace firststage {

struct LibraryPackages {
  std::string_view debian;  // Debian and Ubuntu (apt)
  std::string_view fedora;  // Fedora (dnf)
  std::string_view arch;    // Arch Linux (pacman)
};

// Nothing for a soname the table does not know.
std::optional<LibraryPackages> PackagesFor(std::string_view soname);

}  // namespace firststage
