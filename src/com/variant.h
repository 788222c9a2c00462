// VARIANT with the Windows layout: the 16-bit type first, three reserved
// words, then the value. Value members are named as on Windows (v.vt, v.lVal,
// v.dblVal, v.boolVal, v.bstrVal, v.pdispVal, v.punkVal).
//
// Raw VARIANTs follow the Windows rules: VariantInit before use, VariantClear
// frees what the variant owns (a BSTR, one interface reference), VariantCopy
// deep-copies (new BSTR, AddRef). Types outside the list below are refused
// with DISP_E_BADVARTYPE and the variants are left untouched; VT_ILLEGAL
// (0xFFFF) is such a type, which lets owners use it as a "deleted" mark.
//
// com::Variant owns one VARIANT and is laid out exactly like it, so an array
// of them can be handed out as DISPPARAMS::rgvarg:
//
//   com::Variant args[2] = {com::Variant(42), com::Variant::FromUtf8("last")};  // reverse order
//   com::DISPPARAMS params{args, nullptr, 2, 0};
//   com::Variant result;
//   hr = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "com/base_types.h"

namespace com {

struct IUnknown;
struct IDispatch;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ILLEGAL = 0xFFFF,
};

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    ULONGLONG ullVal;
    LONG lVal;
    ULONG ulVal;
    INT intVal;
    UINT uintVal;
    SHORT iVal;
    USHORT uiVal;
    signed char cVal;
    BYTE bVal;
    float fltVal;
    double dblVal;
    DATE date;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
  };
};
using VARIANTARG = VARIANT;
static_assert(sizeof(VARIANT) == 16 && alignof(VARIANT) == 8);

void VariantInit(VARIANT* variant);
// Frees what the variant owns and leaves it VT_EMPTY. E_INVALIDARG for null,
// DISP_E_BADVARTYPE (variant unchanged) for a type this layer does not know.
HRESULT VariantClear(VARIANT* variant);
// Clears dest, then makes it a deep copy of source. Copying onto itself does
// nothing. DISP_E_BADVARTYPE when either type is unknown, E_OUTOFMEMORY when
// the BSTR cannot be copied; dest is unchanged by a failure before its clear.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// The UTF-8 text of a VT_BSTR variant; nothing for other types or text with
// an unpaired surrogate.
std::optional<std::string> VariantToUtf8(const VARIANT& variant);

class Variant : public VARIANT {
 public:
  Variant() { VariantInit(this); }
  explicit Variant(std::int32_t value) : Variant() {
    vt = VT_I4;
    lVal = value;
  }
  explicit Variant(double value) : Variant() {
    vt = VT_R8;
    dblVal = value;
  }
  explicit Variant(bool value) : Variant() {
    vt = VT_BOOL;
    boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  }
  // A narrow literal would otherwise pick the bool constructor: UTF-8 goes through FromUtf8.
  explicit Variant(const char*) = delete;
  // VT_BSTR with a copy of the text (a null bstrVal if memory runs out).
  explicit Variant(std::u16string_view text);
  explicit Variant(const char16_t* text) : Variant(std::u16string_view(text)) {}
  // VT_DISPATCH holding its own reference (AddRef); null gives a VT_DISPATCH null.
  explicit Variant(IDispatch* dispatch);
  // VT_BSTR from UTF-8; a malformed text gives a null bstrVal (the empty string).
  static Variant FromUtf8(std::string_view text);
  static Variant Null();
  // Takes over what the raw variant owns and leaves it VT_EMPTY.
  static Variant Adopt(VARIANT* raw);

  Variant(const Variant& other) : Variant() { VariantCopy(this, &other); }
  Variant(Variant&& other) noexcept : VARIANT(other) { VariantInit(&other); }
  Variant& operator=(const Variant& other) {
    VariantCopy(this, &other);
    return *this;
  }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      VariantClear(this);
      static_cast<VARIANT&>(*this) = other;
      VariantInit(&other);
    }
    return *this;
  }
  ~Variant() { VariantClear(this); }

  // Hands what this variant owns to the caller and leaves it VT_EMPTY.
  VARIANT Detach() {
    VARIANT raw = *this;
    VariantInit(this);
    return raw;
  }
  void Clear() { VariantClear(this); }
};
static_assert(sizeof(Variant) == sizeof(VARIANT));

}  // namespace com
