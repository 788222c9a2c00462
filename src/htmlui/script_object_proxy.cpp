/*
 * Invoke turns a COM call into a kCallObject message that names the page's function by its handle,
 * and turns the reply back into a VARIANT. The connection is held weakly, so a proxy that outlives
 * it fails its calls instead of keeping it alive. Ownership of the default main context is the
 * test for being on the UI thread, both for calls and for the final release.
 */
#include "htmlui/script_object_proxy.h"

#include <vector>

#include "htmlui/bridge_connection.h"
#include "htmlui/bridge_values.h"

namespace htmlui {
namespace {

constexpr com::HRESULT DISP_E_NONAMEDARGS = com::MakeHresult(0x80020007);

}  // namespace

ScriptObjectProxy::ScriptObjectProxy(std::weak_ptr<BridgeConnection> connection, std::uint64_t handle)
    : connection_(std::move(connection)), handle_(handle), uiContext_(g_main_context_ref(g_main_context_default())) {}

ScriptObjectProxy::~ScriptObjectProxy() {
  if (auto connection = connection_.lock()) connection->ReleaseLater(handle_);
}

com::HRESULT ScriptObjectProxy::QueryInterface(com::REFIID riid, void** out) {
  if (!out) return com::E_POINTER;
  if (riid == com::IID_IUnknown || riid == com::IID_IDispatch) {
    *out = static_cast<com::IDispatch*>(this);
  } else if (riid == IID_ScriptObjectProxy) {
    *out = this;
  } else {
    *out = nullptr;
    return com::E_NOINTERFACE;
  }
  AddRef();
  return com::S_OK;
}

void ScriptObjectProxy::OnLastRelease() {
  // Once g_main_context_invoke is called, the proxy may already be deleted, so nothing after it
  // may touch a member.
  if (g_main_context_is_owner(uiContext_.Get())) {
    delete this;
  } else {
    // The connection is the UI thread's: the page learns of the release there.
    g_main_context_invoke(
        uiContext_.Get(),
        [](gpointer p) {
          delete static_cast<ScriptObjectProxy*>(p);
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

com::HRESULT ScriptObjectProxy::GetTypeInfoCount(com::UINT* count) {
  if (count) *count = 0;
  return com::E_NOTIMPL;
}
com::HRESULT ScriptObjectProxy::GetTypeInfo(com::UINT, com::LCID, com::ITypeInfo**) { return com::E_NOTIMPL; }
com::HRESULT ScriptObjectProxy::GetIDsOfNames(com::REFIID, com::LPOLESTR*, com::UINT, com::LCID, com::DISPID*) {
  return com::E_NOTIMPL;
}

com::HRESULT ScriptObjectProxy::Invoke(com::DISPID id, com::REFIID riid, com::LCID, com::WORD flags,
                                       com::DISPPARAMS* params, com::VARIANT* result, com::EXCEPINFO*, com::UINT*) {
  if (!g_main_context_is_owner(uiContext_.Get())) return com::RPC_E_WRONG_THREAD;
  if (riid != com::IID_NULL) return com::DISP_E_UNKNOWNINTERFACE;
  if (id != com::DISPID_VALUE || !(flags & com::DISPATCH_METHOD)) return com::DISP_E_MEMBERNOTFOUND;
  // The strong reference keeps the connection alive through the wait in Call, whatever the page
  // does meanwhile.
  std::shared_ptr<BridgeConnection> connection = connection_.lock();
  if (!connection || connection->closed()) return com::RPC_E_DISCONNECTED;
  webext::Message request;
  request.kind = webext::MessageKind::kCallObject;
  request.handle = handle_;
  if (params) {
    if (params->cNamedArgs != 0) return DISP_E_NONAMEDARGS;
    if (params->cArgs != 0 && !params->rgvarg) return com::E_INVALIDARG;
    // rgvarg holds the arguments last first; the page wants them in order.
    for (com::UINT i = params->cArgs; i-- > 0;) {
      webext::Value value;
      if (const com::HRESULT hr = VariantToValue(params->rgvarg[i], connection.get(), &value); com::FAILED(hr))
        return hr;
      request.args.push_back(std::move(value));
    }
  }
  std::optional<webext::Message> reply = connection->Call(std::move(request));
  if (!reply) return com::RPC_E_DISCONNECTED;
  // A failure from the page returns before result is touched, so the caller's VARIANT keeps its
  // old content.
  if (com::FAILED(reply->hr)) return reply->hr;
  if (!result) return reply->hr;
  // VariantClear frees what the VARIANT holds, so the caller must pass an initialized one.
  com::VariantClear(result);
  const com::HRESULT hr = ValueToVariant(reply->value, connection, result);
  // A failed conversion wins; otherwise the page's own success code is passed on, which need not
  // be S_OK.
  return com::FAILED(hr) ? hr : reply->hr;
}

}  // namespace htmlui
