/*
 * Checks a dispatch call's flags, argument count and argument types, in that order, and returns
 * the first mismatch.
 */
#include "bridge/handler_contract.h"

namespace htmlui {

com::HRESULT CheckHandlerCall(com::WORD flags, const com::DISPPARAMS* params, com::WORD requiredFlags,
                              std::initializer_list<com::VARTYPE> argumentTypes) {
  if (flags != requiredFlags) return com::DISP_E_MEMBERNOTFOUND;
  const com::UINT count = params == nullptr ? 0 : params->cArgs;
  const com::UINT named = params == nullptr ? 0 : params->cNamedArgs;
  if (count != argumentTypes.size() || named != 0) return com::DISP_E_BADPARAMCOUNT;
  com::UINT position = 0;
  for (const com::VARTYPE expected : argumentTypes) {
    // rgvarg holds the arguments last first: of three, position 0 is rgvarg[2]. Null params count
    // as none, so never get here.
    if (params->rgvarg[count - 1 - position].vt != expected) return com::DISP_E_TYPEMISMATCH;
    ++position;
  }
  return com::S_OK;
}

}  // namespace htmlui
