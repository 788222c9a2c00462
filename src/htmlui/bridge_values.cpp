/*
 * Converts between the variants a script object's IDispatchEx takes and the values the bridge
 * carries, with one switch for each direction. BridgeConnection converts arguments and property
 * values on the way in and results on the way out. Page objects cross as handles: a proxy made
 * here is tied to its connection, and that tie is checked when it returns.
 */
#include "htmlui/bridge_values.h"

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "com/dispatch.h"
#include "htmlui/bridge_connection.h"
#include "htmlui/script_object_proxy.h"

namespace htmlui {

com::HRESULT ValueToVariant(const webext::Value& value, const std::shared_ptr<BridgeConnection>& connection,
                            com::VARIANT* out) {
  com::VariantInit(out);
  // The cases are positions in webext::Value, so reordering its alternatives breaks them. Case 0
  // leaves the VT_EMPTY set above.
  switch (value.index()) {
    case 0: return com::S_OK;
    case 1: out->vt = com::VT_NULL; return com::S_OK;
    case 2: out->vt = com::VT_I4, out->lVal = std::get<std::int32_t>(value); return com::S_OK;
    case 3: out->vt = com::VT_R8, out->dblVal = std::get<double>(value); return com::S_OK;
    case 4:
      out->vt = com::VT_BOOL;
      out->boolVal = std::get<bool>(value) ? com::VARIANT_TRUE : com::VARIANT_FALSE;
      return com::S_OK;
    case 5: {
      com::BSTR text = com::BstrFromUtf8(std::get<std::string>(value));
      // The type is still VT_EMPTY here, so after a failure the caller clears nothing.
      if (!text) return com::E_INVALIDARG;
      out->vt = com::VT_BSTR, out->bstrVal = text;
      return com::S_OK;
    }
    case 6: {
      const std::uint64_t handle = std::get<webext::ScriptObjectHandle>(value).handle;
      out->vt = com::VT_DISPATCH;
      // Handle 0 gives a null VT_DISPATCH, which VariantToValue would send back as NullValue.
      out->pdispVal = handle == 0 ? nullptr : new ScriptObjectProxy(connection, handle);
      return com::S_OK;
    }
  }
  return com::DISP_E_BADVARTYPE;
}

com::HRESULT VariantToValue(const com::VARIANT& variant, const BridgeConnection* connection, webext::Value* out) {
  switch (variant.vt) {
    case com::VT_EMPTY: *out = std::monostate{}; return com::S_OK;
    case com::VT_NULL: *out = webext::NullValue{}; return com::S_OK;
    case com::VT_I4: *out = static_cast<std::int32_t>(variant.lVal); return com::S_OK;
    case com::VT_R8: *out = variant.dblVal; return com::S_OK;
    case com::VT_BOOL: *out = variant.boolVal != com::VARIANT_FALSE; return com::S_OK;
    case com::VT_BSTR: {
      std::optional<std::string> text = com::BstrToUtf8(variant.bstrVal);
      if (!text) return com::E_INVALIDARG;
      *out = std::move(*text);
      return com::S_OK;
    }
    case com::VT_DISPATCH: {
      if (!variant.pdispVal) {
        *out = webext::NullValue{};
        return com::S_OK;
      }
      // Asking for the proxy's own interface identifies the class without a cast. The query adds a
      // reference, so both facts are read before the Release.
      ScriptObjectProxy* proxy = nullptr;
      if (variant.pdispVal->QueryInterface(IID_ScriptObjectProxy, reinterpret_cast<void**>(&proxy)) != com::S_OK)
        return com::DISP_E_TYPEMISMATCH;
      const bool ours = proxy->BelongsTo(connection);
      const std::uint64_t handle = proxy->handle();
      proxy->Release();
      // A handle means something only to the web process that issued it.
      if (!ours) return com::DISP_E_TYPEMISMATCH;
      *out = webext::ScriptObjectHandle{handle};
      return com::S_OK;
    }
    default: return com::DISP_E_TYPEMISMATCH;
  }
}

}  // namespace htmlui
