// urlbind::BSCHolder: the bind-status callback that writes a URL
// download into a file and forwards the status notifications to an inner
// callback. Its status word is E_PENDING until the binding stops (or a write
// fails), which is what PumpWhilePending waits on.
//
// Threads: every notification comes on the thread that started the binding;
// the status word may be read from any thread, and references may be taken
// and dropped on any (the count is atomic).
#pragma once

#include <atomic>

#include "com/bind_status.h"
#include "com/ref_counted.h"

namespace urlbind {

class BSCHolder final : public com::RefCounted<BSCHolder, com::IBindStatusCallback, com::AtomicCount> {
 public:
  // One reference, adopted by the creator. `file` is a descriptor opened for
  // writing that the holder does not own (it must stay open until the
  // binding has stopped); `inner` may be null, else one reference is held.
  BSCHolder(int file, com::IBindStatusCallback* inner);

  // E_PENDING while the binding runs; then the binding's result (S_FALSE
  // when fewer bytes arrived than announced), or the write failure's HRESULT.
  const std::atomic<com::HRESULT>& Status() const { return status; }
  bool WriteFailed() const { return writeFailed; }

  com::HRESULT QueryInterface(com::REFIID riid, void** ppvObject) override;
  com::HRESULT OnStartBinding(com::DWORD dwReserved, com::IBinding* pib) override;
  com::HRESULT GetPriority(com::LONG* pnPriority) override;
  com::HRESULT OnLowResource(com::DWORD reserved) override;
  // BINDSTATUS_BEGINDOWNLOADDATA with a size: the file is sized to it first.
  com::HRESULT OnProgress(com::ULONG ulProgress, com::ULONG ulProgressMax, com::ULONG ulStatusCode,
                          com::LPCWSTR szStatusText) override;
  // Cuts the file at the written position unless all announced bytes came.
  com::HRESULT OnStopBinding(com::HRESULT hresult, com::LPCWSTR szError) override;
  com::HRESULT GetBindInfo(com::DWORD* grfBINDF, com::BINDINFO* pbindinfo) override;
  // Reads the medium's stream in 8192-byte chunks into the file; E_ABORT when
  // a write fails. Not forwarded.
  com::HRESULT OnDataAvailable(com::DWORD grfBSCF, com::DWORD dwSize, com::FORMATETC* pformatetc,
                               com::STGMEDIUM* pstgmed) override;
  com::HRESULT OnObjectAvailable(com::REFIID riid, com::IUnknown* punk) override;

 private:
  friend RefCounted;
  ~BSCHolder();

  std::atomic<com::HRESULT> status{com::E_PENDING};
  bool writeFailed = false;
  const int file;
  com::IBindStatusCallback* const inner;
};

}  // namespace urlbind
