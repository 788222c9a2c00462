// product::OstrelOperations: the product's operations, the delegate of the
// installer's script object (whose window operations, property store and
// workers the page keeps): the product's own table of script methods and
// its long operations: the package download with the block-verified engine
// into the edition's folder (retried and mapped to the page's codes), the
// extraction with "extractProgress", the setup run with administrative
// rights, the see-through colour key of the window, and the applications
// started after the installation.
//
// Threads: as ProductOperations says. The members set by Attach are read by
// workers without a lock.
//
// Lifetime: the script object's, which destroys it after its last worker.
// Destruction with final status 1 removes the edition folder with
// everything in it; any other status keeps it, so that the next run resumes
// the download from its verified blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/thread_annotations.h"
#include "com/com_ptr.h"
#include "com/stream.h"
#include "downloader/download_api.h"
#include "downloader/download_stop.h"
#include "downloader/run_simple_download.h"
#include "downloader/statement_verification.h"
#include "installer/product_operations.h"
#include "product/failure_reason.h"
#include "product/product_names.h"
#include "rootside/sha256_digest.h"
#include "zip/zip_reporter.h"

typedef struct _GMainContext GMainContext;

namespace product {

// The other edition's folder names (the Pro edition's are the build's,
// product_names.h): any product id but kProProductId is that edition.
inline constexpr char kFolderName[] = "Ostrel3";
inline constexpr char kLogFolderName[] = "Ostrel3_log";
// The page's background colour #30659B (red 48, green 101, blue 155) as a
// colour reference, 0x00BBGGRR: where the page shows it, the window is
// see-through.
inline constexpr std::uint32_t kTransparentColorKey = 0x009B6530;
// The page's properties of this product: the version the key store records
// as installed (empty: none), set once by Attach; and why the last download
// or installation failed (FailureReasonName), set before its function is
// called.
inline constexpr char kInstalledVersionProperty[] = "installedVersion";
inline constexpr char kFailureReasonProperty[] = "failureReason";

class OstrelOperations : public installer::ProductOperations, public zip::ZipReporter, private downloader::DownloadApi {
 public:
  OstrelOperations() = default;
  ~OstrelOperations() override;

  // Sets "osVersion", "arch", "extractProgress" (0), "installedVersion"
  // and "failureReason" (""), makes the run's GUID and the edition's folder
  // (left empty when it cannot be made private).
  void Attach(installer::HtmlExternal& object) override;
  com::UINT GetMethodTable(const scriptable::ScriptableObject::MethodEntry** table) override;

  pagecodes::DownloadResult Download(const std::string& url) override;
  // Unpacks packagePath into the object's work folder and looks for the
  // setup program there; the failures set the context's error pair.
  pagecodes::ExtractResult Extract(const std::string& packagePath) override;
  pagecodes::InstallResult Install(const std::string& packagePath, const std::string& commandLine) override;
  // Nothing to start in this product: true, the path untouched.
  bool GetInstalledStartProgram(std::string& path) override;
  // The installed product's applications (StartInstalledApps).
  bool OpenInstalledProduct() override;

  // A window attached takes the colour key: the page's background colour
  // becomes see-through; so does the page's setWindowTransparent.
  void OnWindowAttached(GtkWindow* window) override;
  void SetWindowTransparent() override;
  void StartRegisteredApps() override;
  void OnStopRequested() override;

  // Extract worker: "extractProgress" as current × 100 / total rounded to
  // the nearest integer (0 for no entries), and the last short read's or
  // write's Win32 code.
  void ReportProgress(unsigned current, unsigned total) override;
  void ReportError(unsigned win32Error) override;
  // Extract worker: once tear-down has asked the workers to stop, the
  // extraction ends before its next entry instead of unpacking the rest.
  bool StopRequested() override;

 protected:
  // Set by Attach only, read by workers afterwards.
  std::string productFolderName;
  std::string setupLogFolderName;
  bool isProEdition = false;
  // With a trailing "/"; empty when no private folder could be had.
  std::string productTempFolder;
  std::string runGuid;
  // Guards the two below, which workers write.
  mutable base::Mutex lock;
  // The last short read's or write's Win32 code in any extraction by this
  // object; never reset, so a later failure that records none of its own
  // reports it (or 0).
  unsigned lastZipError GUARDED_BY(lock) = 0;
  // The SHA-256 of the package at packagePath, computed by the download
  // right after the engine verified it; what the root side checks its own
  // copy against. Empty until a download succeeded.
  std::optional<rootside::Sha256> packageSha256 GUARDED_BY(lock);
  // The program that runs as root in its root-setup role; empty: the
  // running image. Tests name build/stub, since a test program has no such
  // role.
  std::string rootSideProgram GUARDED_BY(lock);
  // The publisher's statement that let the package in (empty without a
  // publisher key), with what it was checked for: the root side checks it
  // again.
  std::vector<std::uint8_t> packageStatement GUARDED_BY(lock);
  std::string statementProductCode GUARDED_BY(lock);
  std::string statementInstalledVersion GUARDED_BY(lock);
  // Written by the install worker, read by startRegApps on the UI thread,
  // which the page calls only after the install callback.
  std::string launchOnExitKey GUARDED_BY(lock);

 private:
  // downloader::DownloadApi: the engine's progress goes to the script
  // object's properties.
  logging::FileLogger* GetLogger() override;
  void SetDownloadTotal(std::int32_t value) override;
  void SetDownloadCurrent(std::int32_t value) override;
  // The "failureReason" property.
  void SetFailureReason(FailureReason reason);

  // The colour key on the host window, when there is one.
  void MakeWindowTransparent();
  // Download worker: packageSha256 of the package just verified at `path`.
  bool RecordPackageDigest(const std::string& path, const downloader::VerifiedPackage& verified,
                           const downloader::ExpectedPackage& expected);
  // Install worker: hides the host window on the UI thread (GTK is not to
  // be called from elsewhere); returns without waiting for it.
  void HideWindowFromWorker();
  // Install worker: a setup log for the error report.
  void AddLogFile(const std::string& path);

  // Whether the running download has had any of the package (a progress
  // above 0), this run's bytes or the verified ones of a run before; set by
  // the engine's threads, read by the download worker.
  std::atomic<bool> packageArrived_{false};
  // Ends a running engine download at tear-down, and an extraction at its
  // next entry.
  downloader::DownloadStop downloadStop_;
  // The context the UI thread iterates (its thread-default one when the
  // object was attached): hide requests from workers are dispatched there.
  GMainContext* uiContext_ = nullptr;
  // True while the object lives; a hide request still queued when it is
  // gone finds false and touches nothing. Read and written on the UI thread.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace product
