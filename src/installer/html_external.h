// installer::HtmlExternal: the installer's `window.external`, one
// object for every product. It holds the handlers of every script method
// (window operations, message boxes, the property store, channel and
// status, the launcher and the desktop launches, the connection test, and
// the long operations download, extract and install, which run on worker
// threads and call the page's function back with a result code), the
// workers, and the product's operations as its delegate
// (ProductOperations): the delegate chooses the table the page meets and
// does the product's work. Without a product of its own the object has the
// installer's operations (InstallerOperations).
//
// Threads: the handlers, AttachWindow, OnDocumentComplete and SetWindowSize
// run on the UI thread; the delegate's long operations on workers. The
// property store, the error pair and the package path may be used from any
// thread through the methods below, which take `lock`.
//
// Lifetime: created with one reference by its owner, which calls
// WaitForWorkers (after the UI thread has left its apartment) before it
// reads what the workers left and before the last Release. The delegate
// goes with the object, after the last worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/thread_annotations.h"
#include "com/com_ptr.h"
#include "com/stream.h"
#include "installer/installer_operations.h"
#include "installer/product_operations.h"
#include "installer/script_operation.h"
#include "installer/worker_set.h"
#include "scriptable/scriptable_object.h"

namespace app {
class AppContext;
}
namespace logging {
class FileLogger;
}

namespace analytics {
class Analytics;
}

namespace installer {


class HtmlExternal : public scriptable::ScriptableObject {
 public:
  // Sets "downloadTotal" 1, "downloadCurrent" 0 and "installProgress" 0,
  // makes `workFolder` (left empty when that fails), then attaches the
  // product's operations to this object.
  HtmlExternal(app::AppContext* context, analytics::Analytics* analytics, logging::FileLogger* log,
               std::unique_ptr<ProductOperations> product = std::make_unique<InstallerOperations>());
  // Waits for workers still running (WaitForWorkers; at once when the owner
  // has waited already), then deletes `workFolder` with its contents and the
  // product's operations. Only an object of this very class may end under
  // running workers: a derived one (a test's) changes its dynamic type while
  // workers may still call it, so its owner waits first.
  ~HtmlExternal() override;

  // Also tells the product's operations.
  void AttachWindow(GtkWindow* window) override;
  void OnDocumentComplete(htmlui::DocumentSite* site) override;
  // The product's operations' table.
  com::UINT GetMethodTable(const MethodEntry** table) override;

  // The outer size of the window for a client area of width by height at
  // 96 DPI, centred; nothing when the size is the one last applied.
  virtual void SetWindowSize(std::int32_t width, std::int32_t height);

  // Any thread: the properties "downloadTotal", "downloadCurrent" and
  // "installProgress" as decimal text, under `lock`.
  void SetDownloadTotal(std::int32_t n);
  void SetDownloadCurrent(std::int32_t n);
  void SetInstallProgress(std::int32_t n);

  // UI thread, after CoUninitialize: asks running workers to stop where they
  // can (the product's operations too) and waits until every one has ended.
  // The one wait for workers; later calls return at once.
  void WaitForWorkers();

  // What the product's operations use of the object. Any thread unless
  // said otherwise.
  ProductOperations& product() const { return *product_; }
  app::AppContext* Context() const { return context; }
  logging::FileLogger* Log() const { return log; }
  analytics::Analytics* Reporter() const { return analytics; }
  // With a trailing "/"; empty when making it failed. Fixed from construction on.
  const std::string& WorkFolder() const { return workFolder; }
  // UI thread.
  GtkWindow* HostWindow() const { return hostWindow; }
  // The page's property store and the context's error pair, under `lock`.
  std::string GetProperty(const std::string& name) const;
  void SetProperty(const std::string& name, const std::string& value);
  void SetErrorPair(std::int32_t wrapperError, std::int32_t msiError);
  // Where the last download put (or would have put) the package, under `lock`.
  std::string PackagePath() const;
  void SetPackagePath(const std::string& path);
  // Worker thread: waits unless tear-down has begun (false then, at once).
  // Virtual so that a derived object (a test's) sees every pause it makes.
  virtual bool SleepUnlessStopped(std::chrono::milliseconds duration);
  bool StopRequested() const;

  // The handlers of every script method, in the installer table's order,
  // then the product's own; the operations' tables list them.
  com::HRESULT HandleSetWindowSize(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleCloseWindow(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleDownload(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleInstall(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleGetProperty(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleSetChannel(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleSetInstallStatus(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleStartInstallProgram(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleHideWindow(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleDragWindow(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleMessageBox(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleDisableCloseWindow(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleRestoreWindow(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleOpenPage(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleRetryMessageBox(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleManageShortcut(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleIsInternetConnected(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleExtract(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleSetWindowTransparent(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  com::HRESULT HandleStartRegApps(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
  // An extension of the product's table: askQuestion(text, caption,
  // yesLabel, noLabel), true for yes (installer/question_box.cpp).
  com::HRESULT HandleAskQuestion(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);

 protected:
  // Set once by the constructor, before any worker exists: read without a lock.
  analytics::Analytics* analytics;
  app::AppContext* context;
  logging::FileLogger* log;
  // Guards the context's property store and its wrapperError and msiError
  // (the context, a layer below, cannot name it), and the two paths below.
  // A std::mutex underneath. std::lock_guard still locks it, but only
  // base::MutexLock lets the lock analysis see what is held.
  mutable base::Mutex lock;
  std::string startProgramPath GUARDED_BY(lock);
  std::string packagePath GUARDED_BY(lock);
  // With a trailing "/"; empty when making it failed. Set by the constructor only.
  std::string workFolder;
  // UI thread only.
  bool closeDisabled = false;
  std::int32_t windowWidth = 0;
  std::int32_t windowHeight = 0;

 private:
  // The host window's delete-event, connected before the host's own
  // handler: while closing is disabled the window is minimised and the
  // request stops here. Arguments are the signal's (GtkWidget*, GdkEvent*).
  static int OnCloseRequest(void* widget, void* event, void* self);

  // Before the script operations and workers_, so that it outlives every
  // worker that uses it.
  std::unique_ptr<ProductOperations> product_;
  // Before workers_, so that they outlive the workers that use them. A
  // second download while one runs is refused, since both would write one
  // package file and one packagePath; a second extraction too, since both
  // would write the one unzip folder; installs are not refused. Their names
  // are the contract's, which the log's readers know them by.
  ScriptOperation download_{"QKDownload", "DownloadThreadFunc", ScriptOperation::MarshalFailureLevel::kError,
                            "a download is already running"};
  ScriptOperation install_{"QKInstall", "InstallThreadFunc", ScriptOperation::MarshalFailureLevel::kDebug};
  ScriptOperation extract_{"QKExtractPackage", "ExtractThreadFunc", ScriptOperation::MarshalFailureLevel::kDebug,
                           "an extraction is already running"};
  // The worker threads the script started; see WaitForWorkers.
  WorkerSet workers_;
  // The close protection's handler on hostWindow; 0 when none.
  unsigned long closeHandler_ = 0;

  // Worker thread: the operations with their bookkeeping of the error pair.
  std::int32_t RunDownload(const std::string& url);
  std::int32_t RunInstall(const std::string& package, const std::string& commandLine);
  std::int32_t RunExtract();

  // What a worker of StartScriptOperation owns (html_external_workers.cpp).
  struct ScriptRun;
  // Worker thread: the one shape of every script worker. Enters the
  // multithreaded apartment for its whole run (when that fails it logs and
  // ends without calling the page), takes the page's function out of its
  // stream, runs the operation, ends the run's mark and calls the function
  // with the code. On every way out the run's mark ends with the run.
  void RunScriptWorker(ScriptRun run);

 protected:
  // Worker thread: calls the page's function `callback` (a marshalled proxy)
  // with the one VT_I4 argument code, and waits until it has returned. Named
  // as the contract and its log line ("callJscallback return %x.") name it.
  void callJscallback(com::IDispatch* callback, std::int32_t code);
  // Runs body on a new worker thread that WaitForWorkers waits for, with a
  // main context of its own pushed as its thread-default context for its
  // whole life (the URL binding and PumpWhilePending use that one). False,
  // with nothing started, when no thread can be made or tear-down has begun.
  bool StartWorker(std::function<void()> body);
  // UI thread: the one way a handler starts a long operation of `kind`
  // that answers pageFunction with a code. A second start of a kind that
  // runs alone while one runs is refused (logged, ERROR_BUSY, nothing
  // started, this call's function never called); a function that cannot be
  // marshalled fails the call with that HRESULT. Otherwise operation runs on
  // a worker (RunScriptWorker) and S_OK is returned, also when no worker
  // could start (logged; the call's parameters and the marshalled function
  // are let go at once, and the page's function is never called). The
  // kind is free again once operation has returned, before the page hears
  // the code, so that the page may start the next one from its function.
  com::HRESULT StartScriptOperation(ScriptOperation& kind, com::IDispatch* pageFunction,
                                    std::function<std::int32_t()> operation);
};

}  // namespace installer
