// What the user side asks of the root side, as the root side's command line.
//
// The installer starts itself again through pkexec in the root-setup role:
//   <image> --stub-root-setup --package=PATH --sha256=HEX [--display=D]
//           [--xauthority=PATH] [--statement=HEX [--product=CODE]
//           [--installed-version=V]] -- <setup's arguments>
// Every value is on the command line, so polkit's prompt and rules see the
// whole request, and nothing else feeds the root side but the package it
// reads itself. Setup's arguments are final except for kSetupLogSlot, which
// only the root side can fill in: its log lies in the root side's folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rootside/sha256_digest.h"

namespace rootside {

// The setup program's name in the package, whatever the platform.
inline constexpr char kSetupFileName[] = "setup.exe";
// The file that setup writes beside itself.
inline constexpr char kSetupXmlLogName[] = "log.txt.xml";

// argv[1] of the root-setup role.
inline constexpr char kRootSetupRole[] = "--stub-root-setup";
// Stands for setup's log path in setup's arguments; the root side replaces
// every occurrence with the path of the log in its own folder.
inline constexpr char kSetupLogSlot[] = "$STUB_ROOT_SETUP_LOG$";

struct RootSetupRequest {
  // The package as the user side verified it; absolute. The root side only
  // reads it, through a descriptor that follows no link.
  std::string packagePath;
  // The whole package's SHA-256, computed by the user side over the
  // verified download.
  Sha256 packageSha256{};
  // The user's display and its authority file, for setup's window; empty
  // when the user side has none.
  std::string display;
  std::string xauthority;
  // The publisher's signed statement about the package, as the user side
  // received it; empty without one. With it, the product code and the
  // installed version it must be checked against (root_statement_check.h):
  // printable ASCII without blanks; the version empty when none is installed.
  std::vector<std::uint8_t> statement;
  std::string productCode;
  std::string installedVersion;
  // Setup's arguments after its program name.
  std::vector<std::string> setupArguments;
};

// The arguments after the program: kRootSetupRole first.
std::vector<std::string> FormatRootSetupArguments(const RootSetupRequest& request);

// The request in `arguments` (argv without argv[0]); nothing for anything
// but exactly what FormatRootSetupArguments writes: an unknown or repeated
// option, a relative package path, a digest that is not 64 hex digits, a
// display or authority value that pkexec's own rules would call suspicious.
std::optional<RootSetupRequest> ParseRootSetupArguments(const std::vector<std::string>& arguments);

}  // namespace rootside
