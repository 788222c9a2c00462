// The checks that every script method handler makes before it does anything,
// in this order: the call's flags equal the entry's flags exactly, else
// DISP_E_MEMBERNOTFOUND; the argument count equals the handler's and there
// are no named arguments, else DISP_E_BADPARAMCOUNT; each argument has
// exactly the expected VARIANT type (no conversion), else DISP_E_TYPEMISMATCH.
//
//   com::HRESULT Api::SetChannel(com::WORD flags, com::DISPPARAMS* params, com::VARIANT*) {
//     if (auto hr = CheckHandlerCall(flags, params, com::DISPATCH_METHOD, {com::VT_BSTR}); FAILED(hr)) return hr;
//     const com::VARIANT& channel = ScriptArgument(params, 0);
//     ...
//
// Types are listed in script order; rgvarg holds them reversed. A null
// parameter block counts as one without arguments.
#pragma once

#include <initializer_list>
#include <string>

#include "com/dispatch.h"

namespace scriptable {

com::HRESULT CheckHandlerCall(com::WORD flags, const com::DISPPARAMS* params, com::WORD requiredFlags,
                              std::initializer_list<com::VARTYPE> argumentTypes);

// The script's argument at `position` (0 is the first the script wrote).
// Only after CheckHandlerCall has accepted the call.
inline com::VARIANT& ScriptArgument(com::DISPPARAMS* params, com::UINT position) {
  return params->rgvarg[params->cArgs - 1 - position];
}

// The UTF-8 text of a VT_BSTR argument; a surrogate without its partner
// (which script strings may hold) becomes U+FFFD.
std::string ScriptString(com::DISPPARAMS* params, com::UINT position);

}  // namespace scriptable
