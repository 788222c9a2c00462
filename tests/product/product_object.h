// The product's script object with what its tests look at: its folders,
// the package path, the run's GUID and launch-on-exit key, and every value
// "extractProgress" took.
#pragma once

#include <string>
#include <vector>

#include "app/app_context.h"
#include "product/ostrel_external.h"

namespace product_tests {

class ProductObject : public ostrel::OstrelExternal {
 public:
  using OstrelExternal::OstrelExternal;

  void ReportProgress(unsigned current, unsigned total) override {
    OstrelExternal::ReportProgress(current, total);
    base::MutexLock guard(lock);
    progress.push_back(context->GetProperty("extractProgress"));
  }

  const std::string& WorkFolder() const { return workFolder; }
  GtkWindow* Window() const { return hostWindow; }
  const std::string& EditionFolder() const { return productTempFolder; }
  const std::string& FolderName() const { return productFolderName; }
  bool IsPro() const { return isProEdition; }
  const std::string& RunGuid() const { return runGuid; }
  std::string PackagePath() const {
    base::MutexLock guard(lock);
    return packagePath;
  }
  void SetPackagePath(const std::string& path) {
    base::MutexLock guard(lock);
    packagePath = path;
  }
  std::string LaunchOnExitKey() const {
    base::MutexLock guard(lock);
    return launchOnExitKey;
  }
  std::vector<std::string> Progress() const {
    base::MutexLock guard(lock);
    return progress;
  }

 private:
  // Each value of "extractProgress" that an extraction set (the
  // constructor's own call does not come here: it runs before this class is).
  std::vector<std::string> progress GUARDED_BY(lock);
};

}  // namespace product_tests
