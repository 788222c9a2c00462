// IDispatch and IDispatchEx, their parameter blocks and constants, in the
// published vtable orders and values. Arguments lie in DISPPARAMS::rgvarg in
// reverse order (rgvarg[0] is the script's last argument); a property put
// carries one named argument, DISPID_PROPERTYPUT.
//
//   com::ComPtr<com::IDispatchEx> ex;
//   if (SUCCEEDED(unknown->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.GetAddressOf()))))
//     ex->GetDispID(name.Get(), com::fdexNameCaseSensitive, &id);
//
// Type information is never offered: ITypeInfo is only declared.
#pragma once

#include "com/base_types.h"
#include "com/guid.h"
#include "com/unknown.h"
#include "com/variant.h"

namespace com {

struct ITypeInfo;

struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// Invoke flags.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr WORD DISPATCH_CONSTRUCT = 0x4000;

// Reserved dispatch identifiers.
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_EVALUATE = -5;
constexpr DISPID DISPID_CONSTRUCTOR = -6;
constexpr DISPID DISPID_DESTRUCTOR = -7;
constexpr DISPID DISPID_COLLECT = -8;
constexpr DISPID DISPID_STARTENUM = DISPID_UNKNOWN;

// IDispatchEx name options (GetDispID, DeleteMemberByName).
constexpr DWORD fdexNameCaseSensitive = 0x1;
constexpr DWORD fdexNameEnsure = 0x2;
constexpr DWORD fdexNameImplicit = 0x4;
constexpr DWORD fdexNameCaseInsensitive = 0x8;
constexpr DWORD fdexNameInternal = 0x10;
constexpr DWORD fdexNameNoDynamicProperties = 0x20;
// IDispatchEx enumeration options (GetNextDispID).
constexpr DWORD fdexEnumDefault = 0x1;
constexpr DWORD fdexEnumAll = 0x2;

struct IServiceProvider : IUnknown {
  static constexpr const IID& kIid = IID_IServiceProvider;

  virtual HRESULT QueryService(REFGUID guidService, REFIID riid, void** ppvObject) = 0;

 protected:
  ~IServiceProvider() = default;
};

struct IDispatch : IUnknown {
  static constexpr const IID& kIid = IID_IDispatch;

  virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
  virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

 protected:
  ~IDispatch() = default;
};

struct IDispatchEx : IDispatch {
  static constexpr const IID& kIid = IID_IDispatchEx;

  virtual HRESULT GetDispID(BSTR bstrName, DWORD grfdex, DISPID* pid) = 0;
  virtual HRESULT InvokeEx(DISPID id, LCID lcid, WORD wFlags, DISPPARAMS* pdp, VARIANT* pvarRes, EXCEPINFO* pei,
                           IServiceProvider* pspCaller) = 0;
  virtual HRESULT DeleteMemberByName(BSTR bstrName, DWORD grfdex) = 0;
  virtual HRESULT DeleteMemberByDispID(DISPID id) = 0;
  virtual HRESULT GetMemberProperties(DISPID id, DWORD grfdexFetch, DWORD* pgrfdex) = 0;
  virtual HRESULT GetMemberName(DISPID id, BSTR* pbstrName) = 0;
  virtual HRESULT GetNextDispID(DWORD grfdex, DISPID id, DISPID* pid) = 0;
  virtual HRESULT GetNameSpaceParent(IUnknown** ppunk) = 0;

 protected:
  ~IDispatchEx() = default;
};

}  // namespace com
