// A script object of the page (a function passed to window.external), as the
// UI process holds it: an IDispatch whose Invoke(DISPID_VALUE) calls the
// function in the page and waits for its result. The function runs in the
// page while the call waits; the page may call window.external meanwhile.
//
// Invoke runs on the UI thread only (workers reach the proxy through the
// apartment's marshalling, which carries their calls there); elsewhere it
// answers RPC_E_WRONG_THREAD. Once the page is gone (navigation, reload, web
// process ended) calls answer RPC_E_DISCONNECTED. The count is atomic so that
// a release from any thread is safe; the last one tells the page, on the UI
// thread, that the handle is free.
#pragma once

#include <glib.h>

#include <cstdint>
#include <memory>

#include "base/glib_ptr.h"
#include "com/dispatch.h"
#include "com/ref_counted.h"

namespace htmlui {

class BridgeConnection;

// Answered by QueryInterface with the proxy itself: how the bridge knows one
// of its own proxies when a script object is handed back to the page.
inline constexpr com::IID IID_ScriptObjectProxy{
    0x5C1E7B2A, 0x0D3F, 0x4E8B, {0x9A, 0x61, 0x3B, 0x27, 0xC4, 0x90, 0x1F, 0x5D}};

class ScriptObjectProxy final : public com::RefCounted<ScriptObjectProxy, com::IDispatch, com::AtomicCount> {
 public:
  // One reference, the caller's.
  ScriptObjectProxy(std::weak_ptr<BridgeConnection> connection, std::uint64_t handle);

  com::HRESULT QueryInterface(com::REFIID riid, void** out) override;
  com::HRESULT GetTypeInfoCount(com::UINT* count) override;
  com::HRESULT GetTypeInfo(com::UINT, com::LCID, com::ITypeInfo**) override;
  com::HRESULT GetIDsOfNames(com::REFIID, com::LPOLESTR*, com::UINT, com::LCID, com::DISPID*) override;
  com::HRESULT Invoke(com::DISPID id, com::REFIID riid, com::LCID lcid, com::WORD flags, com::DISPPARAMS* params,
                      com::VARIANT* result, com::EXCEPINFO* exception, com::UINT* argumentError) override;

  std::uint64_t handle() const { return handle_; }
  // True while the proxy's connection is this live one. A connection that
  // has gone never matches, even one whose address a new one took.
  bool BelongsTo(const BridgeConnection* connection) const { return connection_.lock().get() == connection; }

 private:
  friend RefCounted;
  ~ScriptObjectProxy();
  // The last Release, from any thread: the proxy is deleted on the UI thread.
  void OnLastRelease();

  std::weak_ptr<BridgeConnection> connection_;
  const std::uint64_t handle_;
  const base::GOwned<GMainContext> uiContext_;
};

}  // namespace htmlui
