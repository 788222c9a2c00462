// The product's script object with what its tests look at besides the
// installer object's fields: its edition, folders, window, the run's GUID
// and launch-on-exit key and every value "extractProgress" took (the pauses
// between download attempts are noted by ObservedScriptObject).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "base/thread_annotations.h"
#include "installer/installer_workers_fixture.h"
#include "product/ostrel_external.h"
#include "product/setup_run.h"

namespace product_tests {

class ProductObject : public testing_support::ObservedScriptObject<ostrel::OstrelExternal> {
 public:
  using ObservedScriptObject::ObservedScriptObject;

  // Waits while progress is held (HoldProgress), so that a test can start
  // another extraction beside one that has begun.
  void ReportProgress(unsigned current, unsigned total) override {
    {
      base::MutexLock guard(holdLock_);
      while (held_) holdChanged_.Wait(holdLock_);
    }
    OstrelExternal::ReportProgress(current, total);
    base::MutexLock guard(lock);
    progress.push_back(context->GetProperty("extractProgress"));
  }

  GtkWindow* Window() const { return hostWindow; }
  const std::string& EditionFolder() const { return productTempFolder; }
  const std::string& FolderName() const { return productFolderName; }
  bool IsPro() const { return isProEdition; }
  const std::string& RunGuid() const { return runGuid; }
  std::string LaunchOnExitKey() const {
    base::MutexLock guard(lock);
    return launchOnExitKey;
  }
  std::optional<rootside::Sha256> PackageSha256() const {
    base::MutexLock guard(lock);
    return packageSha256;
  }
  // The package made of the tree `staging`, written to `package`, as a
  // download leaves it once verified; installed through build/stub's root
  // side.
  void UseVerifiedPackage(const std::string& staging, const std::string& package) {
    ostrel::SetupRequest request;
    PackSetupPackage(request, staging, package);
    base::MutexLock guard(lock);
    packagePath = request.packagePath;
    packageSha256 = request.packageSha256;
    rootSideProgram = request.rootSideProgram;
  }
  // Any thread. Holds every extraction at its next progress report from now
  // on, or lets them all go on.
  void HoldProgress(bool held) {
    base::MutexLock guard(holdLock_);
    held_ = held;
    holdChanged_.NotifyAll();
  }
  std::vector<std::string> Progress() const {
    base::MutexLock guard(lock);
    return progress;
  }

 private:
  // Each value of "extractProgress" that an extraction set (the
  // constructor's own call does not come here: it runs before this class is).
  std::vector<std::string> progress GUARDED_BY(lock);
  base::Mutex holdLock_;
  base::ConditionVariable holdChanged_;
  bool held_ GUARDED_BY(holdLock_) = false;
};

}  // namespace product_tests
