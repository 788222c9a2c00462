#include "installer/html_external.h"

#include <string>

#include "app/app_context.h"
#include "scriptable/handler_contract.h"
#include "com/bstr.h"
#include "sys/run_folder.h"
#include "sys/temp_folders.h"
#include "desktop/continue_shortcut.h"
#include "desktop/desktop_shell_launch.h"
#include "log/file_logger.h"

namespace downloadmanagercore {

using namespace com;
using htmlui::CheckHandlerCall;
using htmlui::ScriptArgument;
using htmlui::ScriptString;

HtmlExternal::HtmlExternal(app::AppContext* context, Analytics* analytics, logging::FileLogger* log)
    : analytics(analytics), context(context), log(log) {
  SetDownloadTotal(1);
  SetDownloadCurrent(0);
  SetInstallProgress(0);
  if (const auto folder = sys::CreatePrivateFolder(); folder.ok()) workFolder = folder.value();
}

HtmlExternal::~HtmlExternal() {
  // The host detaches the object before it lets go of it; one released
  // while still attached must not leave its close handler on the window.
  HtmlExternal::AttachWindow(nullptr);
  WaitForWorkers();
  if (!workFolder.empty()) static_cast<void>(sys::DeleteFolderTree(workFolder));
}

UINT HtmlExternal::GetMethodTable(const MethodEntry** table) {
  static const MethodEntry kInstallerTable[] = {
      {u"setWindowSize", AsHandler(&HtmlExternal::HandleSetWindowSize)},
      {u"closeWindow", AsHandler(&HtmlExternal::HandleCloseWindow)},
      {u"download", AsHandler(&HtmlExternal::HandleDownload)},
      {u"install", AsHandler(&HtmlExternal::HandleInstall)},
      {u"getProperty", AsHandler(&HtmlExternal::HandleGetProperty)},
      {u"setChannel", AsHandler(&HtmlExternal::HandleSetChannel)},
      {u"setInstallStatus", AsHandler(&HtmlExternal::HandleSetInstallStatus)},
      {u"startInstallProgram", AsHandler(&HtmlExternal::HandleStartInstallProgram)},
      {u"hideWindow", AsHandler(&HtmlExternal::HandleHideWindow)},
      {u"dragWindow", AsHandler(&HtmlExternal::HandleDragWindow)},
      {u"messageBox", AsHandler(&HtmlExternal::HandleMessageBox)},
      {u"disableCloseWindow", AsHandler(&HtmlExternal::HandleDisableCloseWindow)},
      {u"restoreWindow", AsHandler(&HtmlExternal::HandleRestoreWindow)},
      {u"openPage", AsHandler(&HtmlExternal::HandleOpenPage)},
      {u"retryMessageBox", AsHandler(&HtmlExternal::HandleRetryMessageBox)},
      {u"manageShortcut", AsHandler(&HtmlExternal::HandleManageShortcut)},
      {u"isInternetConnected", AsHandler(&HtmlExternal::HandleIsInternetConnected)},
  };
  *table = kInstallerTable;
  return static_cast<UINT>(std::size(kInstallerTable));
}

void HtmlExternal::SetDownloadTotal(std::int32_t n) {
  base::MutexLock guard(lock);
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
  workers_.RequestStop();
  OnStopRequested();
  workers_.JoinAll();
}

std::int32_t HtmlExternal::Install(const std::string&, const std::string&) { return 2; }

bool HtmlExternal::GetInstalledStartProgram(std::string&) { return false; }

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
    if (!value) return E_OUTOFMEMORY;
    VariantInit(result);
    result->vt = VT_BSTR;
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
  if (status < 0 || status > 4) return STG_E_INVALIDPARAMETER;
  log->Debug("QKSetInstallStatus: %d", status);
  context->status = status;
  return S_OK;
}

HRESULT HtmlExternal::HandleStartInstallProgram(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR}); FAILED(hr)) return hr;
  std::string program;
  {
    base::MutexLock guard(lock);
    program = startProgramPath;
  }
  LaunchViaDesktopShell(program, ScriptString(params, 0));
  return S_OK;
}

HRESULT HtmlExternal::HandleDisableCloseWindow(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BOOL}); FAILED(hr)) return hr;
  const VARIANT_BOOL disable = ScriptArgument(params, 0).boolVal;
  log->Debug("QKDisableWindowClose: %d", static_cast<int>(disable));
  closeDisabled = disable == VARIANT_TRUE;
  return S_OK;
}

HRESULT HtmlExternal::HandleOpenPage(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR}); FAILED(hr)) return hr;
  const std::string url = ScriptString(params, 0);
  LaunchViaDesktopShell(url, std::string());
  log->Debug("QKOpenPage: %s", url.c_str());
  return S_OK;
}

HRESULT HtmlExternal::HandleManageShortcut(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR, VT_BOOL}); FAILED(hr)) return hr;
  const std::string name = ScriptString(params, 0);
  const bool create = ScriptArgument(params, 1).boolVal == VARIANT_TRUE;
  ManageShortcut(name, create);
  log->Debug("QKManageShortcut: %s,  %d", name.c_str(), create ? 1 : 0);
  return S_OK;
}

}  // namespace downloadmanagercore
