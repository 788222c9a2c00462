// The script object's long operations on workers: a handler hands its
// operation to StartScriptOperation, which runs it on a worker thread of the
// object's set and calls the page's function back with the result code
// through the marshalled function (the call is served on the UI thread's
// main context, and the worker waits for it).
//
// Workers are tracked by the object (WorkerSet) instead of being left to
// themselves: tear-down asks them to stop (which cuts a download's pause and
// its running transfer short) and waits for every one of them before the
// object and the context go away.
#include <glib.h>
#include <pthread.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app_context.h"
#include "base/glib_ptr.h"
#include "com/apartment.h"
#include "com/com_ptr.h"
#include "com/win32_error.h"
#include "installer/html_external.h"
#include "log/file_logger.h"
#include "pagecodes/download_result.h"
#include "pagecodes/extract_result.h"
#include "pagecodes/install_result.h"
#include "scriptable/handler_contract.h"

namespace installer {

using namespace com;
using scriptable::CheckHandlerCall;
using scriptable::ScriptArgument;
using scriptable::ScriptString;
using pagecodes::DownloadResult;
using pagecodes::FromPageCode;
using pagecodes::InstallResult;

// What a worker owns from its handler on: the kind's names, the mark that
// keeps a second one of a kind that runs alone out, the page's marshalled
// function and the operation with the call's parameters.
struct HtmlExternal::ScriptRun {
  const ScriptOperation* kind;
  ScriptOperation::Running running;
  ComPtr<IStream> function;
  std::function<std::int32_t()> operation;
};

HRESULT HtmlExternal::StartScriptOperation(ScriptOperation& kind, IDispatch* pageFunction,
                                           std::function<std::int32_t()> operation) {
  std::optional<ScriptOperation::Running> running = kind.TryStart();
  if (!running) {
    // The running one's function is still to be called; this one's never
    // is, so the page hears of the refusal at once.
    log->Error("%s: refused, %s", kind.handler(), kind.busy());
    return HRESULT_FROM_WIN32(ERROR_BUSY);
  }
  ComPtr<IStream> function;
  const HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_IDispatch, pageFunction, function.GetAddressOf());
  if (FAILED(hr)) {
    if (kind.marshalFailureLevel() == ScriptOperation::MarshalFailureLevel::kError)
      log->Error("%s: CoMarshalInterThreadInterfaceInStream failed with %x", kind.handler(), static_cast<unsigned>(hr));
    else
      log->Debug("%s: CoMarshalInterThreadInterfaceInStream failed with %x", kind.handler(), static_cast<unsigned>(hr));
    return hr;
  }
  // Shared only to fit std::function; the worker moves it out and is its
  // one owner. Not started: it is let go here, the page's references are its
  // own again and its function is never called.
  auto run =
      std::make_shared<ScriptRun>(ScriptRun{&kind, std::move(*running), std::move(function), std::move(operation)});
  if (!StartWorker([this, run] { RunScriptWorker(std::move(*run)); }))
    log->Error("%s: the worker thread could not be started", kind.handler());
  return S_OK;
}

void HtmlExternal::RunScriptWorker(ScriptRun run) {
  const char* name = run.kind->worker();
  const ScopedApartment apartment(COINIT_MULTITHREADED);
  if (FAILED(apartment.result())) {
    // What the operations call expects the multithreaded apartment; the
    // worker ends before it takes out the page's function (the stream goes
    // with the run), so the page is not called.
    log->Error("%s CoInitializeEx failed with: %x", name, static_cast<unsigned>(apartment.result()));
    return;
  }
  log->Debug("%s", name);
  ComPtr<IDispatch> callback;
  const HRESULT hr = CoGetInterfaceAndReleaseStream(run.function.Detach(), IID_IDispatch,
                                                    reinterpret_cast<void**>(callback.GetAddressOf()));
  if (FAILED(hr)) {
    log->Error("%s CoGetInterfaceAndReleaseStream  failed with: %x", name, static_cast<unsigned>(hr));
    return;
  }
  const std::int32_t code = run.operation();
  // Once, here, before the page hears the code: the operation is over (this
  // worker only makes the call and ends), so a start from the page's
  // function runs alone and is taken, and nothing frees the kind behind the
  // back of that new run.
  run.running.End();
  callJscallback(callback.Get(), code);
}

std::int32_t HtmlExternal::RunDownload(const std::string& url) {
  const DownloadResult result = product_->Download(url);
  if (result != DownloadResult::kSuccess) {
    std::string path;
    {
      base::MutexLock guard(lock);
      context->wrapperError = 1;
      context->msiError = PageCode(result);
      path = packagePath;
    }
    log->Error("Download fail, download path : %s, download result : %d", path.c_str(), PageCode(result));
  }
  return PageCode(result);
}

std::int32_t HtmlExternal::RunInstall(const std::string& package, const std::string& commandLine) {
  const InstallResult result = product_->Install(package, commandLine);
  if (result == InstallResult::kCompleted) {
    // The operation works on a copy: the UI thread may read the path meanwhile.
    std::string program;
    {
      base::MutexLock guard(lock);
      program = startProgramPath;
    }
    const bool found = product_->GetInstalledStartProgram(program);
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
  } else if (result != InstallResult::kCancelled) {
    base::MutexLock guard(lock);
    context->wrapperError = 2;
    context->msiError = PageCode(result);
  }
  return PageCode(result);
}

std::int32_t HtmlExternal::RunExtract() {
  const pagecodes::ExtractResult result = product_->Extract(PackagePath());
  log->Debug("Extract result %d.", PageCode(result));
  return PageCode(result);
}

void HtmlExternal::callJscallback(IDispatch* callback, std::int32_t code) {
  log->Debug("call js callback.");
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
  std::string url = ScriptString(params, 0);
  log->Debug("QKDownload: %s", url.c_str());
  return StartScriptOperation(download_, ScriptArgument(params, 1).pdispVal,
                              [this, url = std::move(url)] { return RunDownload(url); });
}

HRESULT HtmlExternal::HandleInstall(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR, VT_DISPATCH}); FAILED(hr)) return hr;
  const std::string parameters = ScriptString(params, 0);
  log->Debug("QKInstall: %s", parameters.c_str());
  std::string package;
  {
    // A download may be storing its path right now.
    base::MutexLock guard(lock);
    package = packagePath;
  }
  return StartScriptOperation(
      install_, ScriptArgument(params, 1).pdispVal,
      [this, package = std::move(package), commandLine = context->passthroughParameters + " " + parameters] {
        return RunInstall(package, commandLine);
      });
}

HRESULT HtmlExternal::HandleExtract(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_DISPATCH}); FAILED(hr)) return hr;
  log->Debug("QKExtractPackage");
  return StartScriptOperation(extract_, ScriptArgument(params, 0).pdispVal, [this] { return RunExtract(); });
}

}  // namespace installer
