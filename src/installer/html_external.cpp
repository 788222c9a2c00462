/*
 * Sets up and tears down the page's script object, keeps the state it shares with the workers and
 * answers the short script calls. Each handler here first passes its flags and arguments to
 * CheckHandlerCall and returns a failure before it has changed anything; then it acts through the
 * product's operations, the context or the desktop launch helpers. The property store, the error
 * pair and the two paths are reached under `lock`, which is held for the access alone and not
 * across a launch. Tear-down has a fixed order: window, workers, work folder.
 */
#include "installer/html_external.h"

#include <string>
#include <utility>

#include "app/app_context.h"
#include "com/bstr.h"
#include "desktop/continue_shortcut.h"
#include "desktop/desktop_shell_launch.h"
#include "log/file_logger.h"
#include "pagecodes/final_status.h"
#include "pagecodes/page_code.h"
#include "scriptable/handler_contract.h"
#include "sys/run_folder.h"
#include "sys/temp_folders.h"

namespace installer {

using namespace com;
using scriptable::CheckHandlerCall;
using scriptable::ScriptArgument;
using scriptable::ScriptString;

HtmlExternal::HtmlExternal(app::AppContext* context, analytics::Analytics* analytics, logging::FileLogger* log,
                           std::unique_ptr<ProductOperations> product)
    : analytics(analytics), context(context), log(log), product_(std::move(product)) {
  SetDownloadTotal(1);
  SetDownloadCurrent(0);
  SetInstallProgress(0);
  if (const auto folder = sys::CreatePrivateFolder(); folder.ok()) workFolder = folder.value();
  // Last, so that the operations are given an object whose counters and work folder are already
  // set.
  product_->Attach(*this);
}

HtmlExternal::~HtmlExternal() {
  // The host detaches the object before it lets go of it; one released
  // while still attached must not leave its close handler on the window.
  HtmlExternal::AttachWindow(nullptr);
  // Before the folder is deleted, since a running download or extraction may still be using files
  // in it.
  WaitForWorkers();
  if (!workFolder.empty()) static_cast<void>(sys::DeleteFolderTree(workFolder));
}

UINT HtmlExternal::GetMethodTable(const MethodEntry** table) { return product_->GetMethodTable(table); }

std::string HtmlExternal::GetProperty(const std::string& name) const {
  base::MutexLock guard(lock);
  // The returned string is built before the guard lets go, so the caller reads its own copy
  // without the lock.
  return context->GetProperty(name);
}

void HtmlExternal::SetProperty(const std::string& name, const std::string& value) {
  base::MutexLock guard(lock);
  context->SetProperty(name, value);
}

// Both codes change under one lock, so a reader that takes it can't see the new wrapperError
// beside the old msiError.
void HtmlExternal::SetErrorPair(std::int32_t wrapperError, std::int32_t msiError) {
  base::MutexLock guard(lock);
  context->wrapperError = wrapperError;
  context->msiError = msiError;
}

std::string HtmlExternal::PackagePath() const {
  base::MutexLock guard(lock);
  return packagePath;
}

void HtmlExternal::SetPackagePath(const std::string& path) {
  base::MutexLock guard(lock);
  packagePath = path;
}

void HtmlExternal::SetDownloadTotal(std::int32_t n) {
  base::MutexLock guard(lock);
  // Writes to the context directly: SetProperty takes the same lock, and a thread that locks a
  // std::mutex twice deadlocks.
  context->SetProperty("downloadTotal", std::to_string(n));
}

void HtmlExternal::SetDownloadCurrent(std::int32_t n) {
  base::MutexLock guard(lock);
  context->SetProperty("downloadCurrent", std::to_string(n));
}

void HtmlExternal::SetInstallProgress(std::int32_t n) {
  base::MutexLock guard(lock);
  context->SetProperty("installProgress", std::to_string(n));
}

void HtmlExternal::WaitForWorkers() {
  // Both stop requests come before the join; without them it would last as long as the workers'
  // remaining work and pauses.
  workers_.RequestStop();
  product_->OnStopRequested();
  workers_.JoinAll();
}

HRESULT HtmlExternal::HandleSetWindowTransparent(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
  log->Debug("QKSetWindowTransparent");
  product_->SetWindowTransparent();
  return S_OK;
}

HRESULT HtmlExternal::HandleStartRegApps(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
  product_->StartRegisteredApps();
  return S_OK;
}

HRESULT HtmlExternal::HandleOpenInstalledProduct(WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
  const bool started = product_->OpenInstalledProduct();
  // The product is opened even when the caller wants no result; only the answer is dropped.
  if (result) {
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = started ? VARIANT_TRUE : VARIANT_FALSE;
  }
  return S_OK;
}

HRESULT HtmlExternal::HandleGetProperty(WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {VT_BSTR}); FAILED(hr))
    return hr;
  if (result) {
    const std::string name = ScriptString(params, 0);
    BSTR value;
    {
      base::MutexLock guard(lock);
      value = BstrFromUtf8(context->GetProperty(name));
    }
    // `result` is still untouched here, so a failed call leaves the caller's variant as it was.
    if (!value) return E_OUTOFMEMORY;
    VariantInit(result);
    result->vt = VT_BSTR;
    // The string now belongs to the caller, who frees it with the variant.
    result->bstrVal = value;
  }
  return S_OK;
}

HRESULT HtmlExternal::HandleSetChannel(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR}); FAILED(hr)) return hr;
  const std::string channel = ScriptString(params, 0);
  log->Debug("QKSetChannel: %s", channel.c_str());
  context->channelId = channel;
  return S_OK;
}

HRESULT HtmlExternal::HandleSetInstallStatus(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_I4}); FAILED(hr)) return hr;
  const std::int32_t status = ScriptArgument(params, 0).lVal;
  // Checked before the conversion to FinalStatus: 0 and 4 pass, while -1 and 5 fail the call and
  // keep the earlier status.
  if (status < 0 || status > 4) return STG_E_INVALIDPARAMETER;
  log->Debug("QKSetInstallStatus: %d", status);
  context->status = pagecodes::FromPageCode<pagecodes::FinalStatus>(status);
  return S_OK;
}

HRESULT HtmlExternal::HandleStartInstallProgram(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR}); FAILED(hr)) return hr;
  std::string program;
  {
    base::MutexLock guard(lock);
    // RunInstall replaces this path on a worker after a completed install, hence the copy; the
    // launch itself runs unlocked.
    program = startProgramPath;
  }
  desktop::LaunchViaDesktopShell(program, ScriptString(params, 0));
  return S_OK;
}

HRESULT HtmlExternal::HandleDisableCloseWindow(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BOOL}); FAILED(hr)) return hr;
  const VARIANT_BOOL disable = ScriptArgument(params, 0).boolVal;
  log->Debug("QKDisableWindowClose: %d", static_cast<int>(disable));
  // VARIANT_TRUE is -1, so a raw 1 would count as false and leave closing enabled. OnCloseRequest
  // reads the flag on the same UI thread.
  closeDisabled = disable == VARIANT_TRUE;
  return S_OK;
}

HRESULT HtmlExternal::HandleOpenPage(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR}); FAILED(hr)) return hr;
  const std::string url = ScriptString(params, 0);
  desktop::LaunchViaDesktopShell(url, std::string());
  log->Debug("QKOpenPage: %s", url.c_str());
  return S_OK;
}

HRESULT HtmlExternal::HandleManageShortcut(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR, VT_BOOL}); FAILED(hr)) return hr;
  // Index 0 is the script's first argument, although DISPPARAMS stores arguments last to first.
  const std::string name = ScriptString(params, 0);
  const bool create = ScriptArgument(params, 1).boolVal == VARIANT_TRUE;
  desktop::ManageShortcut(name, create, log);
  log->Debug("QKManageShortcut: %s,  %d", name.c_str(), create ? 1 : 0);
  return S_OK;
}

}  // namespace installer
