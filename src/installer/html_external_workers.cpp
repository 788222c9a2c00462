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

#include "app/app_context.h"
#include "base/glib_ptr.h"
#include "scriptable/handler_contract.h"
#include "installer/html_external.h"
#include "com/apartment.h"
#include "com/com_ptr.h"
#include "log/file_logger.h"

namespace downloadmanagercore {

using namespace com;
using htmlui::CheckHandlerCall;
using htmlui::ScriptArgument;
using htmlui::ScriptString;

// Created by the download handler; from the thread's start on, the thread's.
struct DownloadThreadParams {
  HtmlExternal* owner;  // no reference: the owner waits for its workers
  std::string url;
  IStream* stream;  // the marshalled callback
};

struct InstallThreadParams {
  HtmlExternal* owner;
  std::string packagePath;
  std::string commandLine;
  IStream* stream;
};

DWORD DownloadThreadFunc(void* parameter) {
  auto* params = static_cast<DownloadThreadParams*>(parameter);
  HtmlExternal* owner = params->owner;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  owner->log->Debug("DownloadThreadFunc");
  IDispatch* callback = nullptr;
  const HRESULT hr = CoGetInterfaceAndReleaseStream(params->stream, IID_IDispatch, reinterpret_cast<void**>(&callback));
  if (FAILED(hr)) {
    owner->log->Error("DownloadThreadFunc CoGetInterfaceAndReleaseStream  failed with: %x", static_cast<unsigned>(hr));
  } else {
    const std::int32_t code = owner->Download(params->url);
    if (code != 0) {
      {
        std::lock_guard guard(owner->lock);
        owner->context->wrapperError = 1;
        owner->context->msiError = code;
      }
      owner->log->Error("Download fail, download path : %s, download result : %d", owner->packagePath.c_str(), code);
    }
    owner->callJscallback(callback, code);
    callback->Release();
  }
  delete params;
  CoUninitialize();
  return 0;
}

DWORD InstallThreadFunc(void* parameter) {
  auto* params = static_cast<InstallThreadParams*>(parameter);
  HtmlExternal* owner = params->owner;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  owner->log->Debug("InstallThreadFunc");
  IDispatch* callback = nullptr;
  const HRESULT hr = CoGetInterfaceAndReleaseStream(params->stream, IID_IDispatch, reinterpret_cast<void**>(&callback));
  if (FAILED(hr)) {
    owner->log->Error("InstallThreadFunc CoGetInterfaceAndReleaseStream  failed with: %x", static_cast<unsigned>(hr));
  } else {
    const std::int32_t code = owner->Install(params->packagePath, params->commandLine);
    if (code == 0) {
      if (!owner->GetInstalledStartProgram(owner->startProgramPath)) {
        owner->log->Error("GetInstalledStartProgram failed");
        std::lock_guard guard(owner->lock);
        owner->context->wrapperError = 3;
        owner->context->msiError = 0;
      }
    } else if (code != 2) {
      std::lock_guard guard(owner->lock);
      owner->context->wrapperError = 2;
      owner->context->msiError = code;
    }
    owner->callJscallback(callback, code);
    callback->Release();
  }
  delete params;
  CoUninitialize();
  return 0;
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

HRESULT HtmlExternal::HandleDownload(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR, VT_DISPATCH}); FAILED(hr)) return hr;
  const std::string url = ScriptString(params, 0);
  log->Debug("QKDownload: %s", url.c_str());
  auto* threadParams = new DownloadThreadParams{this, url, nullptr};
  const HRESULT hr =
      CoMarshalInterThreadInterfaceInStream(IID_IDispatch, ScriptArgument(params, 1).pdispVal, &threadParams->stream);
  if (FAILED(hr)) {
    log->Error("QKDownload: CoMarshalInterThreadInterfaceInStream failed with %x", static_cast<unsigned>(hr));
    delete threadParams;
    return hr;
  }
  if (!StartWorker([threadParams] { DownloadThreadFunc(threadParams); })) {
    // The page's function will not be called; nothing of the call is kept.
    log->Error("QKDownload: the worker thread could not be started");
    threadParams->stream->Release();
    delete threadParams;
  }
  return S_OK;
}

HRESULT HtmlExternal::HandleInstall(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR, VT_DISPATCH}); FAILED(hr)) return hr;
  const std::string parameters = ScriptString(params, 0);
  log->Debug("QKInstall: %s", parameters.c_str());
  auto* threadParams =
      new InstallThreadParams{this, packagePath, context->passthroughParameters + " " + parameters, nullptr};
  const HRESULT hr =
      CoMarshalInterThreadInterfaceInStream(IID_IDispatch, ScriptArgument(params, 1).pdispVal, &threadParams->stream);
  if (FAILED(hr)) {
    log->Debug("QKInstall: CoMarshalInterThreadInterfaceInStream failed with %x", static_cast<unsigned>(hr));
    delete threadParams;
    return hr;
  }
  if (!StartWorker([threadParams] { InstallThreadFunc(threadParams); })) {
    log->Error("QKInstall: the worker thread could not be started");
    threadParams->stream->Release();
    delete threadParams;
  }
  return S_OK;
}

}  // namespace downloadmanagercore
