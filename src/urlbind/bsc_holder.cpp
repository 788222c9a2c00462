/*
 * Writes a download's bytes to a file descriptor and passes the status notifications on to an
 * optional inner callback. The announced size first stretches the file, the data calls then fill
 * it from the start, and the stop call compares the write position with the file size to detect a
 * short body. The descriptor's offset carries this state from call to call, so nothing else may
 * move it while the binding runs.
 */
#include "urlbind/bsc_holder.h"

#include <sys/stat.h>
#include <unistd.h>

#include "com/win32_error.h"
#include "sys/file_io.h"

namespace urlbind {

using namespace com;

namespace {

constexpr ULONG kChunk = 8192;

// SetEndOfFile: the file ends at the current position.
void EndFileHere(int file) {
  const off_t position = ::lseek(file, 0, SEEK_CUR);
  if (position >= 0) (void)::ftruncate(file, position);
}

}  // namespace

BSCHolder::BSCHolder(int file, IBindStatusCallback* inner) : file(file), inner(inner) {
  if (inner != nullptr) inner->AddRef();
}

BSCHolder::~BSCHolder() {
  if (inner != nullptr) inner->Release();
}

HRESULT BSCHolder::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  if (riid == IID_IBindStatusCallback || riid == IID_IUnknown) {
    *ppvObject = static_cast<IBindStatusCallback*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

HRESULT BSCHolder::OnStartBinding(DWORD dwReserved, IBinding* pib) {
  return inner != nullptr ? inner->OnStartBinding(dwReserved, pib) : E_NOTIMPL;
}

HRESULT BSCHolder::GetPriority(LONG* pnPriority) {
  return inner != nullptr ? inner->GetPriority(pnPriority) : E_NOTIMPL;
}

HRESULT BSCHolder::OnLowResource(DWORD reserved) {
  return inner != nullptr ? inner->OnLowResource(reserved) : E_NOTIMPL;
}

HRESULT BSCHolder::OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode, LPCWSTR szStatusText) {
  if (ulStatusCode == BINDSTATUS_BEGINDOWNLOADDATA && ulProgressMax != 0) {
    if (::lseek(file, static_cast<off_t>(ulProgressMax), SEEK_SET) >= 0) {
      // The seek alone leaves the size unchanged; setting the end at the new offset extends the
      // file, and the rewind makes the data start at byte 0.
      EndFileHere(file);
      (void)::lseek(file, 0, SEEK_SET);
    }
  }
  return inner != nullptr ? inner->OnProgress(ulProgress, ulProgressMax, ulStatusCode, szStatusText) : S_OK;
}

HRESULT BSCHolder::OnStopBinding(HRESULT hresult, LPCWSTR szError) {
  if (hresult != S_OK) {
    EndFileHere(file);
  } else {
    const off_t position = ::lseek(file, 0, SEEK_CUR);
    struct stat info {};
    // With 1000 bytes announced and 600 written, the position is 600 and the size 1000, so the
    // result becomes S_FALSE and the file is cut to 600.
    if (position >= 0 && ::fstat(file, &info) == 0 && position != info.st_size) {
      // Fewer bytes arrived than the answer announced.
      hresult = S_FALSE;
      EndFileHere(file);
    }
  }
  // A failed write has already stored its own HRESULT; the E_ABORT it returned can come back here
  // as the binding's result and must not replace it.
  if (!writeFailed) status = hresult;
  return inner != nullptr ? inner->OnStopBinding(hresult, szError) : S_OK;
}

HRESULT BSCHolder::GetBindInfo(DWORD* grfBINDF, BINDINFO* pbindinfo) {
  return inner != nullptr ? inner->GetBindInfo(grfBINDF, pbindinfo) : E_NOTIMPL;
}

HRESULT BSCHolder::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM* pstgmed) {
  if (pstgmed == nullptr || pstgmed->tymed != TYMED_ISTREAM || pstgmed->pstm == nullptr) return E_INVALIDARG;
  char chunk[kChunk];
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = pstgmed->pstm->Read(chunk, kChunk, &got);
    // Bytes can arrive together with S_FALSE or E_PENDING, so they are written before hr is looked
    // at.
    if (got > 0) {
      if (const sys::Result<void> put = sys::WriteAll(file, chunk, got); !put.ok()) {
        writeFailed = true;
        status = HRESULT_FROM_WIN32(com::Win32ErrorFromErrno(put.error()));
        return E_ABORT;
      }
    }
    if (hr == S_OK) continue;
    if (hr == S_FALSE || hr == E_PENDING) return S_OK;
    return hr;
  }
}

HRESULT BSCHolder::OnObjectAvailable(REFIID, IUnknown*) { return E_NOTIMPL; }

}  // namespace urlbind
