// The product's script object with what its tests look at besides the
// installer object's fields: its edition, folders, window, the run's GUID
// and launch-on-exit key and every value "extractProgress" took (the pauses
// between download attempts are noted by ObservedScriptObject).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "base/thread_annotations.h"
#include "installer/installer_workers_fixture.h"
#include "product/ostrel_operations.h"
#include "product/setup_run.h"

namespace product_tests {

// The product's operations with a hold on progress and a record of it.
class ObservedProduct : public product::OstrelOperations {
 public:
  void Attach(installer::HtmlExternal& object) override {
    OstrelOperations::Attach(object);
    base::MutexLock guard(holdLock_);
    attached_ = true;
  }

  // Waits while progress is held (HoldProgress), so that a test can start
  // another extraction beside one that has begun.
  void ReportProgress(unsigned current, unsigned total) override {
    {
      base::MutexLock guard(holdLock_);
      while (held_) holdChanged_.Wait(holdLock_);
    }
    OstrelOperations::ReportProgress(current, total);
    const std::string value = object().GetProperty("extractProgress");
    base::MutexLock guard(holdLock_);
    if (attached_) progress_.push_back(value);
  }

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
    product::SetupRequest request;
    PackSetupPackage(request, staging, package);
    object().SetPackagePath(request.packagePath);
    base::MutexLock guard(lock);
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
    base::MutexLock guard(holdLock_);
    return progress_;
  }

 private:
  mutable base::Mutex holdLock_;
  base::ConditionVariable holdChanged_;
  bool held_ GUARDED_BY(holdLock_) = false;
  // Each value of "extractProgress" that an extraction set: from the end of
  // Attach on, whose own first value is no extraction's.
  bool attached_ GUARDED_BY(holdLock_) = false;
  std::vector<std::string> progress_ GUARDED_BY(holdLock_);
};

// The script object with the product's operations, as the installer makes
// it, and what the tests look at of both.
class ProductObject : public testing_support::ObservedScriptObject<installer::HtmlExternal> {
 public:
  ProductObject(app::AppContext* context, analytics::Analytics* analytics, logging::FileLogger* log)
      : ObservedScriptObject(context, analytics, log, std::make_unique<ObservedProduct>()) {}

  ObservedProduct& Product() const { return static_cast<ObservedProduct&>(product()); }
  GtkWindow* Window() const { return hostWindow; }
  const std::string& EditionFolder() const { return Product().EditionFolder(); }
  const std::string& FolderName() const { return Product().FolderName(); }
  bool IsPro() const { return Product().IsPro(); }
  const std::string& RunGuid() const { return Product().RunGuid(); }
  std::string LaunchOnExitKey() const { return Product().LaunchOnExitKey(); }
  std::optional<rootside::Sha256> PackageSha256() const { return Product().PackageSha256(); }
  void UseVerifiedPackage(const std::string& staging, const std::string& package) {
    Product().UseVerifiedPackage(staging, package);
  }
  void HoldProgress(bool held) { Product().HoldProgress(held); }
  std::vector<std::string> Progress() const { return Product().Progress(); }
};

}  // namespace product_tests
