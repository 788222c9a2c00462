// downloadmanagercore::HtmlExternal: the installer's `window.external`. It
// supplies the installer's table of script methods (window operations,
// message boxes, the property store, channel and status, the launcher and
// the desktop launches, the connection test) and the two long operations,
// download and install, which run on worker threads and call the page's
// function back with a result code.
//
// The product's object derives from it and replaces Download, Install and
// GetInstalledStartProgram; the defaults here are a plain URL download into
// `workFolder`, an install that answers "cancelled" (2), and no program to
// start.
//
// Threads: the handlers, AttachWindow, OnDocumentComplete and SetWindowSize
// run on the UI thread. Download, Install and GetInstalledStartProgram run
// on a worker thread. The property setters and the context's two error
// fields may be used from any thread, always under `lock`; so are
// `packagePath` and `startProgramPath`, which workers write.
//
// Lifetime: created with one reference by the product's object; workers use
// it through plain pointers, so its owner calls WaitForWorkers (after the
// UI thread has left its apartment) before the last Release.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/thread_annotations.h"
#include "com/com_ptr.h"
#include "com/stream.h"
#include "installer/script_operation.h"
#include "installer/worker_set.h"
#include "net/transfer_settings.h"
#include "scriptable/mshtml_external.h"

namespace app {
class AppContext;
}
namespace logging {
class FileLogger;
}

namespace downloadmanagercore {

class Analytics;

class HtmlExternal : public htmlui::MSHTMLExternal {
 public:
  // Sets "downloadTotal" 1, "downloadCurrent" 0 and "installProgress" 0,
  // then makes `workFolder` (left empty when that fails).
  HtmlExternal(app::AppContext* context, Analytics* analytics, logging::FileLogger* log);
  // Deletes `workFolder` with its contents. Waits for workers still running
  // (WaitForWorkers), which only the owner's earlier call makes safe for a
  // derived object.
  ~HtmlExternal() override;

  void AttachWindow(GtkWindow* window) override;
  void OnDocumentComplete(htmlui::MSHTMLClient* site) override;
  com::UINT GetMethodTable(const MethodEntry** table) override;

  // The outer size of the window for a client area of width by height at
  // 96 DPI, centred; nothing when the size is the one last applied.
  virtual void SetWindowSize(std::int32_t width, std::int32_t height);
  // Worker thread. Leaves the package's full path in `packagePath` (stored
  // under `lock`: the UI thread and other downloads read it); returns
  // the download result code (0 success, 3 disk full, 5 no network, other
  // values a network problem).
  virtual std::int32_t Download(const std::string& url);
  // Worker thread. Returns the install result code (0 installed, 2
  // cancelled, 4 another installation runs, other values an error).
  virtual std::int32_t Install(const std::string& packagePath, const std::string& commandLine);
  // Worker thread, after Install returned 0. False: no program found.
  virtual bool GetInstalledStartProgram(std::string& path);

  // Any thread: the properties "downloadTotal", "downloadCurrent" and
  // "installProgress" as decimal text, under `lock`.
  void SetDownloadTotal(std::int32_t n);
  void SetDownloadCurrent(std::int32_t n);
  void SetInstallProgress(std::int32_t n);

  // UI thread, after CoUninitialize: asks running workers to stop where they
  // can and waits until every one has ended.
  void WaitForWorkers();

 protected:
  // The installer table's handlers, in its order; the product's table
  // reuses them.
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

  // Set once by the constructor, before any worker exists: read without a lock.
  Analytics* analytics;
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
  // The default download's limits. Set before any download starts (tests
  // give small ones), so workers read it without a lock.
  net::TransferSettings downloadSettings;
  // UI thread only.
  bool closeDisabled = false;
  std::int32_t windowWidth = 0;
  std::int32_t windowHeight = 0;

 private:
  // The host window's delete-event, connected before the host's own
  // handler: while closing is disabled the window is minimised and the
  // request stops here. Arguments are the signal's (GtkWidget*, GdkEvent*).
  static int OnCloseRequest(void* widget, void* event, void* self);

  // Before workers_, so that it outlives the workers that use it. A second
  // download while one runs is refused, since both would write one package
  // file and one packagePath; installs are not refused.
  ScriptOperation download_{"QKDownload", "DownloadThreadFunc", ScriptOperation::MarshalFailureLevel::kError,
                            "a download is already running"};
  ScriptOperation install_{"QKInstall", "InstallThreadFunc", ScriptOperation::MarshalFailureLevel::kDebug};
  // The worker threads the script started; see WaitForWorkers.
  WorkerSet workers_;
  // The close protection's handler on hostWindow; 0 when none.
  unsigned long closeHandler_ = 0;

  // Worker thread: the operations with their bookkeeping of the error pair.
  std::int32_t RunDownload(const std::string& url);
  std::int32_t RunInstall(const std::string& package, const std::string& commandLine);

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
  // with the one VT_I4 argument code, and waits until it has returned.
  void callJscallback(com::IDispatch* callback, std::int32_t code);
  // Runs body on a new worker thread that WaitForWorkers waits for, with a
  // main context of its own pushed as its thread-default context for its
  // whole life (the URL binding and PumpWhilePending use that one). False,
  // with nothing started, when no thread can be made or tear-down has begun.
  bool StartWorker(std::function<void()> body);
  // Worker thread: waits unless tear-down has begun (false then, at once).
  // Virtual so that a derived object (a test's) sees every pause it makes.
  virtual bool SleepUnlessStopped(std::chrono::milliseconds duration);
  bool StopRequested() const;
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
  // UI thread, inside WaitForWorkers once the workers have been asked to
  // stop and before they are joined: a derived object ends the work of
  // its own that the worker set's stop does not reach (a running transfer).
  virtual void OnStopRequested() {}
};

}  // namespace downloadmanagercore
