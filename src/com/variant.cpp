/*
 * Implements the raw VARIANT operations and those members of the owning class that allocate, add a
 * reference or take over a value. The type field decides ownership: a BSTR is freed or duplicated,
 * an interface pointer is released or referenced, and the rest is plain bits. It must therefore
 * match the value whenever a variant is cleared or copied.
 */
#include "com/variant.h"

#include "com/bstr.h"
#include "com/dispatch.h"

namespace com {
namespace {

// Clearing and copying both check here first. A type added to this list that owns something also
// needs its own branch in each of them, or it would leak and be shared.
bool IsKnownType(VARTYPE type) {
  switch (type) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_DATE:
    case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_UNKNOWN: case VT_I1:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

}  // namespace

void VariantInit(VARIANT* variant) {
  variant->vt = VT_EMPTY;
  variant->wReserved1 = variant->wReserved2 = variant->wReserved3 = 0;
  // The widest member zeroes the whole value, so the pointer members read as null.
  variant->ullVal = 0;
}

HRESULT VariantClear(VARIANT* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  if (!IsKnownType(variant->vt)) return DISP_E_BADVARTYPE;
  switch (variant->vt) {
    case VT_BSTR: SysFreeString(variant->bstrVal); break;
    case VT_DISPATCH:
      if (variant->pdispVal != nullptr) variant->pdispVal->Release();
      break;
    case VT_UNKNOWN:
      if (variant->punkVal != nullptr) variant->punkVal->Release();
      break;
    default: break;
  }
  VariantInit(variant);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (dest == nullptr || source == nullptr) return E_INVALIDARG;
  if (dest == source) return S_OK;
  if (!IsKnownType(source->vt) || !IsKnownType(dest->vt)) return DISP_E_BADVARTYPE;
  // The new string or reference is taken before dest is cleared, so running out of memory leaves
  // dest intact, and an object held by both survives the release.
  VARIANT copy = *source;
  if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if (source->vt == VT_DISPATCH && source->pdispVal != nullptr) {
    source->pdispVal->AddRef();
  } else if (source->vt == VT_UNKNOWN && source->punkVal != nullptr) {
    source->punkVal->AddRef();
  }
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

std::optional<std::string> VariantToUtf8(const VARIANT& variant) {
  if (variant.vt != VT_BSTR) return std::nullopt;
  return BstrToUtf8(variant.bstrVal);
}

Variant::Variant(std::u16string_view text) : Variant() {
  vt = VT_BSTR;
  bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

Variant::Variant(IDispatch* dispatch) : Variant() {
  vt = VT_DISPATCH;
  pdispVal = dispatch;
  if (dispatch != nullptr) dispatch->AddRef();
}

Variant Variant::FromUtf8(std::string_view text) {
  Variant v;
  v.vt = VT_BSTR;
  v.bstrVal = BstrFromUtf8(text);
  return v;
}

Variant Variant::Null() {
  Variant v;
  v.vt = VT_NULL;
  return v;
}

Variant Variant::Adopt(VARIANT* raw) {
  Variant v;
  static_cast<VARIANT&>(v) = *raw;
  // Without this reset, both variants would release the same string or interface.
  VariantInit(raw);
  return v;
}

}  // namespace com
