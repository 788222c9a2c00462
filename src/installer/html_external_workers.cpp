// The installer object's two long operations: the download and install
// handlers hand the work to a worker thread each, which runs the object's
// virtual operation and calls the page's function back with the result code
// through the marshalled function.
//
// Workers are tracked by the object (WorkerSet) instead of being left to
// themselves: tear-down asks them to stop (which cuts a download's pause and
// its running transfer short) and waits for every one of them before the
// object and the context go away.
#include <glib.h>
#include <pthread.h>

#include <string>
#include <utility>

#include "app/app_context.h"
#include "base/glib_ptr.h"
#include "com/apartment.h"
#include "com/com_ptr.h"
#include "com/win32_error.h"
#include "installer/html_external.h"
#include "log/file_logger.h"
#include "scriptable/handler_contract.h"

namespace downloadmanagercore {

using namespace com;
using htmlui::CheckHandlerCall;
using htmlui::ScriptArgument;
using htmlui::ScriptString;

// What a download worker owns from its handler on: the page's URL and its
// marshalled function.
struct DownloadThreadParams {
  HtmlExternal* owner;
  std::string url;
  ComPtr<IStream> stream;
};

// What an install worker owns: a copy of the package path taken when install
// was called, the command line (the pass-through text, one blank, the page's
// parameters) and the marshalled function.
struct InstallThreadParams {
  HtmlExternal* owner;
  std::string packagePath;
  std::string commandLine;
  ComPtr<IStream> stream;
};

DWORD DownloadThreadFunc(DownloadThreadParams params) {
  HtmlExternal* owner = params.owner;
  owner->RunScriptWorker("DownloadThreadFunc", std::move(params.stream),
                         [&] { return owner->RunDownload(params.url); });
  return 0;
}

DWORD InstallThreadFunc(InstallThreadParams params) {
  HtmlExternal* owner = params.owner;
  owner->RunScriptWorker("InstallThreadFunc", std::move(params.stream),
                         [&] { return owner->RunInstall(params.packagePath, params.commandLine); });
  return 0;
}

void HtmlExternal::RunScriptWorker(const char* body, ComPtr<IStream> function,
                                   const std::function<std::int32_t()>& operation) {
  const ScopedApartment apartment(COINIT_MULTITHREADED);
  if (FAILED(apartment.result())) {
    // What the operations call expects the multithreaded apartment; the
    // worker ends before it takes out the page's function (the stream goes
    // with `function`), so the page is not called.
    log->Error("%s CoInitializeEx failed with: %x", body, static_cast<unsigned>(apartment.result()));
    return;
  }
  log->Debug("%s", body);
  ComPtr<IDispatch> callback;
  const HRESULT hr = CoGetInterfaceAndReleaseStream(function.Detach(), IID_IDispatch,
                                                    reinterpret_cast<void**>(callback.GetAddressOf()));
  if (FAILED(hr)) {
    log->Error("%s CoGetInterfaceAndReleaseStream  failed with: %x", body, static_cast<unsigned>(hr));
    return;
  }
  callJscallback(callback.Get(), operation());
}

std::int32_t HtmlExternal::RunDownload(const std::string& url) {
  const std::int32_t code = Download(url);
  {
    base::MutexLock guard(lock);
    downloadRunning_ = false;
  }
  if (code != 0) {
    std::string path;
    {
      base::MutexLock guard(lock);
      context->wrapperError = 1;
      context->msiError = code;
      path = packagePath;
    }
    log->Error("Download fail, download path : %s, download result : %d", path.c_str(), code);
  }
  return code;
}

std::int32_t HtmlExternal::RunInstall(const std::string& package, const std::string& commandLine) {
  const std::int32_t code = Install(package, commandLine);
  if (code == 0) {
    // The operation works on a copy: the UI thread may read the path meanwhile.
    std::string program;
    {
      base::MutexLock guard(lock);
      program = startProgramPath;
    }
    const bool found = GetInstalledStartProgram(program);
    {
      base::MutexLock guard(lock);
      startProgramPath = std::move(program);
    }
    if (!found) {
      log->Error("GetInstalledStartProgram failed");
      base::MutexLock guard(lock);
      context->wrapperError = 3;
      context->msiError = 0;
    }
  } else if (code != 2) {
    base::MutexLock guard(lock);
    context->wrapperError = 2;
    context->msiError = code;
  }
  return code;
}

void HtmlExternal::callJscallback(IDispatch* callback, std::int32_t code) {
  log->DebugA("call js callback.");
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_I4;
  argument.lVal = code;
  DISPPARAMS params{&argument, nullptr, 1, 0};
  const HRESULT hr = callback->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
  log->Debug("callJscallback return %x.", static_cast<unsigned>(hr));
}

bool HtmlExternal::StartWorker(std::function<void()> body) {
  return workers_.Start([body = std::move(body)] {
    pthread_setname_np(pthread_self(), "stub-worker");
    const base::GOwned<GMainContext> context(g_main_context_new());
    g_main_context_push_thread_default(context.Get());
    body();
    g_main_context_pop_thread_default(context.Get());
  });
}

bool HtmlExternal::SleepUnlessStopped(std::chrono::milliseconds duration) {
  return workers_.SleepUnlessStopped(duration);
}

bool HtmlExternal::StopRequested() const { return workers_.StopRequested(); }

bool HtmlExternal::StartScriptWorker(const char* handler, std::function<void()> worker) {
  // Not started: the worker, with the call's parameters and the marshalled
  // function, is gone already, so the page's references are its own again.
  if (StartWorker(std::move(worker))) return true;
  log->Error("%s: the worker thread could not be started", handler);
  return false;
}

HRESULT HtmlExternal::HandleDownload(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR, VT_DISPATCH}); FAILED(hr)) return hr;
  std::string url = ScriptString(params, 0);
  log->Debug("QKDownload: %s", url.c_str());
  {
    base::MutexLock guard(lock);
    if (downloadRunning_) {
      // The running download's function is still to be called; this one's
      // never is, so the page hears of the refusal at once.
      log->Error("QKDownload: refused, a download is already running");
      return HRESULT_FROM_WIN32(ERROR_BUSY);
    }
    downloadRunning_ = true;
  }
  const auto notRunning = [this] {
    base::MutexLock guard(lock);
    downloadRunning_ = false;
  };
  ComPtr<IStream> function;
  const HRESULT hr =
      CoMarshalInterThreadInterfaceInStream(IID_IDispatch, ScriptArgument(params, 1).pdispVal, function.GetAddressOf());
  if (FAILED(hr)) {
    log->Error("QKDownload: CoMarshalInterThreadInterfaceInStream failed with %x", static_cast<unsigned>(hr));
    notRunning();
    return hr;
  }
  if (!StartScriptWorker("QKDownload",
                         [params = DownloadThreadParams{this, std::move(url), std::move(function)}]() mutable {
                           DownloadThreadFunc(std::move(params));
                         }))
    notRunning();
  return S_OK;
}

HRESULT HtmlExternal::HandleInstall(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR, VT_DISPATCH}); FAILED(hr)) return hr;
  const std::string parameters = ScriptString(params, 0);
  log->Debug("QKInstall: %s", parameters.c_str());
  ComPtr<IStream> function;
  const HRESULT hr =
      CoMarshalInterThreadInterfaceInStream(IID_IDispatch, ScriptArgument(params, 1).pdispVal, function.GetAddressOf());
  if (FAILED(hr)) {
    log->Debug("QKInstall: CoMarshalInterThreadInterfaceInStream failed with %x", static_cast<unsigned>(hr));
    return hr;
  }
  std::string package;
  {
    // A download may be storing its path right now.
    base::MutexLock guard(lock);
    package = packagePath;
  }
  StartScriptWorker("QKInstall", [params = InstallThreadParams{
                                      this, std::move(package), context->passthroughParameters + " " + parameters,
                                      std::move(function)}]() mutable { InstallThreadFunc(std::move(params)); });
  return S_OK;
}

}  // namespace downloadmanagercore
