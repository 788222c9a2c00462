/*
 * Download notices are sorted by status code: a begin notice sets the total, while data and end
 * notices set the progress, each both in this object and in the owner.
 */
#include "installer/download_bind_callback.h"

#include <cstdint>

#include "installer/html_external.h"

namespace installer {

using namespace com;

HRESULT DownloadBindCallback::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) {
    *ppvObject = static_cast<IBindStatusCallback*>(this);
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

HRESULT DownloadBindCallback::OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode, LPCWSTR) {
  if (ulStatusCode == BINDSTATUS_BEGINDOWNLOADDATA) {
    announced = ulProgressMax;
    owner->SetDownloadTotal(static_cast<std::int32_t>(ulProgressMax));
  } else if (ulStatusCode == BINDSTATUS_DOWNLOADINGDATA || ulStatusCode == BINDSTATUS_ENDDOWNLOADDATA) {
    gotData = true;
    // ulProgress is a running total, so it replaces the old value: 4096 and then 8192 leaves 8192.
    bytesRead = ulProgress;
    owner->SetDownloadCurrent(static_cast<std::int32_t>(ulProgress));
  }
  return S_OK;
}

}  // namespace installer
