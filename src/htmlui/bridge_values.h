// VARIANT <-> bridge value conversion on the UI side. Script objects of the
// web process become ScriptObjectProxy instances (VT_DISPATCH); a proxy that
// goes back to the page becomes its handle again.
//
// UI thread.
#pragma once

#include <memory>

#include "com/variant.h"
#include "webext/bridge_protocol.h"

namespace htmlui {

class BridgeConnection;

// The VARIANT for a value from the page: VT_EMPTY, VT_NULL, VT_I4, VT_R8,
// VT_BOOL, VT_BSTR or VT_DISPATCH. E_INVALIDARG for text that is not UTF-8.
com::HRESULT ValueToVariant(const webext::Value& value, const std::shared_ptr<BridgeConnection>& connection,
                            com::VARIANT* out);

// The value for the page. VT_DISPATCH passes only for null and for the
// page's own objects of the same connection; other types and other objects
// give DISP_E_TYPEMISMATCH, text with an unpaired surrogate E_INVALIDARG.
com::HRESULT VariantToValue(const com::VARIANT& variant, const BridgeConnection* connection, webext::Value* out);

}  // namespace htmlui
