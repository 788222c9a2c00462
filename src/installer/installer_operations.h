// installer::InstallerOperations: the installer's own operations,
// the script object's delegate when no product brings its own: the
// installer's table of script methods, a plain URL download of the package
// into the object's work folder, an install that answers "cancelled" (2),
// and no program to start.
//
// Threads and lifetime: as ProductOperations says.
#pragma once

#include <cstdint>
#include <string>

#include "installer/product_operations.h"
#include "net/transfer_settings.h"

namespace installer {

class InstallerOperations : public ProductOperations {
 public:
  com::UINT GetMethodTable(const scriptable::ScriptableObject::MethodEntry** table) override;
  // Ten attempts that restart their count whenever an attempt brought data
  // at the rate floor, all within the time bound of the package's size.
  pagecodes::DownloadResult Download(const std::string& url) override;
  pagecodes::InstallResult Install(const std::string& packagePath, const std::string& commandLine) override;
  bool GetInstalledStartProgram(std::string& path) override;

  // The download's limits. Set before any download starts (tests give small
  // ones), so that workers read them without a lock.
  net::TransferSettings downloadSettings;
};

}  // namespace installer
