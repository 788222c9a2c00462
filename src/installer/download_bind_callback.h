// installer::DownloadBindCallback: the inner bind-status callback of
// the default download, for one attempt. It turns the binding's progress
// into the owner's "downloadTotal" and "downloadCurrent" and notes what the
// attempt brought, which restarts the download's attempt count when it kept
// to the rate floor.
//
// It lives in the attempt's frame: AddRef and Release do not count (2 and 1).
// The product's download engine has a callback of the same short name in its
// own namespace; this one is the URL binding's.
#pragma once

#include <cstdint>

#include "com/bind_status.h"

namespace installer {

class HtmlExternal;

class DownloadBindCallback final : public com::IBindStatusCallback {
 public:
  explicit DownloadBindCallback(HtmlExternal* owner) : owner(owner) {}

  bool GotData() const { return gotData; }
  // The bytes of the attempt read so far, and the largest size announced.
  std::uint32_t BytesRead() const { return bytesRead; }
  std::uint32_t Announced() const { return announced; }

  com::HRESULT QueryInterface(com::REFIID riid, void** ppvObject) override;
  com::ULONG AddRef() override { return 2; }
  com::ULONG Release() override { return 1; }
  com::HRESULT OnStartBinding(com::DWORD, com::IBinding*) override { return com::S_OK; }
  com::HRESULT GetPriority(com::LONG*) override { return com::S_OK; }
  com::HRESULT OnLowResource(com::DWORD) override { return com::S_OK; }
  com::HRESULT OnProgress(com::ULONG ulProgress, com::ULONG ulProgressMax, com::ULONG ulStatusCode,
                          com::LPCWSTR szStatusText) override;
  com::HRESULT OnStopBinding(com::HRESULT, com::LPCWSTR) override { return com::S_OK; }
  com::HRESULT GetBindInfo(com::DWORD*, com::BINDINFO*) override { return com::S_OK; }
  com::HRESULT OnDataAvailable(com::DWORD, com::DWORD, com::FORMATETC*, com::STGMEDIUM*) override { return com::S_OK; }
  com::HRESULT OnObjectAvailable(com::REFIID, com::IUnknown*) override { return com::S_OK; }

 private:
  HtmlExternal* const owner;
  bool gotData = false;
  std::uint32_t bytesRead = 0;
  std::uint32_t announced = 0;
};

}  // namespace installer
