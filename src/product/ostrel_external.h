// ostrel::OstrelExternal: the product's `window.external`. It keeps the
// installer object's window operations, property store and workers, and
// supplies the product's own table of script methods and its long
// operations: the package download with the block-verified engine into the
// edition's folder (retried and mapped to the page's codes), the extraction
// on a worker with "extractProgress", the setup run with administrative
// rights, the see-through colour key of the window, and the applications
// started after the installation.
//
// Threads: the handlers, AttachWindow and destruction run on the UI thread;
// Download, Install and the extraction on workers of the object's set. The
// members set by the constructor are read by workers without a lock.
//
// Lifetime: as the installer object's. Destruction with final status 1
// removes the edition folder with everything in it; any other status keeps
// it, so that the next run resumes the download from its verified blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/thread_annotations.h"
#include "com/com_ptr.h"
#include "com/stream.h"
#include "downloader/download_api.h"
#include "downloader/download_stop.h"
#include "installer/html_external.h"
#include "rootside/sha256_digest.h"
#include "zip/zip_reporter.h"

typedef struct _GMainContext GMainContext;

namespace ostrel {

// The edition's folder names; the product id "OXR" (exactly) is the Pro
// edition's.
inline constexpr char kProProductId[] = "OXR";
inline constexpr char kProFolderName[] = "OstrelPro3";
inline constexpr char kFolderName[] = "Ostrel3";
// The setup log folder is the edition's folder name with this appended.
inline constexpr char kSetupLogFolderSuffix[] = "_log";
// The page's background colour #30659B (red 48, green 101, blue 155) as a
// colour reference, 0x00BBGGRR: where the page shows it, the window is
// see-through.
inline constexpr std::uint32_t kTransparentColorKey = 0x009B6530;

class OstrelExternal : public downloadmanagercore::HtmlExternal,
                       public zip::ZipReporter,
                       private downloader::DownloadApi {
 public:
  // The three shared objects are passed on to the installer object; they
  // outlive this one. Sets "osVersion", "arch" and "extractProgress" (0),
  // makes the run's GUID and the edition's folder (left empty when it
  // cannot be made private).
  OstrelExternal(app::AppContext* context, downloadmanagercore::Analytics* analytics, logging::FileLogger* log);
  ~OstrelExternal() override;

  // Also makes a window the colour key's: the page's background colour
  // becomes see-through.
  void AttachWindow(GtkWindow* window) override;
  com::UINT GetMethodTable(const MethodEntry** table) override;

  std::int32_t Download(const std::string& url) override;
  std::int32_t Install(const std::string& packagePath, const std::string& commandLine) override;
  // Nothing to start in this product: true, the path untouched.
  bool GetInstalledStartProgram(std::string& path) override;

  // Extract worker: "extractProgress" as current × 100 / total rounded to
  // the nearest integer (0 for no entries), and the last short read's or
  // write's Win32 code.
  void ReportProgress(unsigned current, unsigned total) override;
  void ReportError(unsigned win32Error) override;

  // Extract worker: unpacks packagePath into `workFolder` and looks for the
  // setup program there. 0 found, 1 not unpacked, 2 not unpacked with the
  // disk full, 3 unpacked without a setup program; the failures set the
  // context's error pair.
  std::int32_t ExtractPackage(const std::string& packagePath);

 protected:
  com::HRESULT HandleExtract(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleSetWindowTransparent(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleStartRegApps(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);

  void OnStopRequested() override;

  // The last short read's or write's Win32 code in any extraction by this
  // object; never reset, so a later failure that records none of its own
  // reports it (or 0).
  unsigned lastZipError GUARDED_BY(lock) = 0;
  // Set by the constructor only, read by workers afterwards.
  std::string productFolderName;
  bool isProEdition = false;
  // With a trailing "/"; empty when no private folder could be had.
  std::string productTempFolder;
  std::string runGuid;
  // The SHA-256 of the package at packagePath, computed by the download
  // right after the engine verified it; what the root side checks its own
  // copy against. Empty until a download succeeded.
  std::optional<rootside::Sha256> packageSha256 GUARDED_BY(lock);
  // The program that runs as root in its root-setup role; empty: the
  // running image. Tests name build/stub, since a test program has no such
  // role.
  std::string rootSideProgram GUARDED_BY(lock);
  // Written by the install worker, read by startRegApps on the UI thread,
  // which the page calls only after the install callback.
  std::string launchOnExitKey GUARDED_BY(lock);

 private:
  // downloader::DownloadApi: the engine's progress goes to the installer
  // object's properties.
  logging::FileLogger* GetLogger() override { return log; }
  void SetDownloadTotal(std::int32_t value) override { HtmlExternal::SetDownloadTotal(value); }
  void SetDownloadCurrent(std::int32_t value) override { HtmlExternal::SetDownloadCurrent(value); }

  // The colour key on the host window, when there is one.
  void MakeWindowTransparent();
  // Download worker: packageSha256 of the package just verified at `path`.
  void RecordPackageDigest(const std::string& path);
  // Install worker: hides the host window on the UI thread (GTK is not to
  // be called from elsewhere); returns without waiting for it.
  void HideWindowFromWorker();
  // Install worker: a setup log for the error report.
  void AddLogFile(const std::string& path);

  // Extract worker: unpacks the package that `packagePath` names now;
  // returns ExtractPackage's code.
  std::int32_t RunExtract();

  // Ends a running engine download at tear-down.
  downloader::DownloadStop downloadStop_;
  // A second extraction while one runs is refused, since both would write
  // the one unzip folder. Its workers are waited for by the destructor,
  // before this member goes.
  downloadmanagercore::ScriptOperation extract_{
      "QKExtractPackage", "ExtractThreadFunc", downloadmanagercore::ScriptOperation::MarshalFailureLevel::kDebug,
      "an extraction is already running"};
  // The context the UI thread iterates (its thread-default one when the
  // object was made): hide requests from workers are dispatched there.
  GMainContext* uiContext_ = nullptr;
  // True while the object lives; a hide request still queued when it is
  // gone finds false and touches nothing. Read and written on the UI thread.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ostrel
