/*
 * Gates a script call on its flags, argument count and argument types, then lets a handler read
 * string arguments by script position. ScriptString reads bstrVal without looking at vt, so it
 * depends on CheckHandlerCall having accepted a VT_BSTR there.
 */
#include "scriptable/handler_contract.h"

#include "com/bstr.h"
#include "com/utf16.h"

namespace scriptable {

com::HRESULT CheckHandlerCall(com::WORD flags, const com::DISPPARAMS* params, com::WORD requiredFlags,
                              std::initializer_list<com::VARTYPE> argumentTypes) {
  if (flags != requiredFlags) return com::DISP_E_MEMBERNOTFOUND;
  const com::UINT count = params == nullptr ? 0 : params->cArgs;
  const com::UINT named = params == nullptr ? 0 : params->cNamedArgs;
  if (count != argumentTypes.size() || named != 0) return com::DISP_E_BADPARAMCOUNT;
  com::UINT position = 0;
  for (const com::VARTYPE expected : argumentTypes) {
    // With two arguments, position 0 reads rgvarg[1] and position 1 reads rgvarg[0]. A null params
    // gets this far only with an empty type list, when the loop never runs.
    if (params->rgvarg[count - 1 - position].vt != expected) return com::DISP_E_TYPEMISMATCH;
    ++position;
  }
  return com::S_OK;
}

}  // namespace scriptable

namespace scriptable {

std::string ScriptString(com::DISPPARAMS* params, com::UINT position) {
  std::u16string text(com::BstrView(ScriptArgument(params, position).bstrVal));
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Steps over the low half, which the next turn would otherwise replace as unpaired.
      ++i;
    } else if (high || low) {
      text[i] = u'\uFFFD';
    }
  }
  return com::Utf16ToUtf8(text).value_or(std::string());
}

}  // namespace scriptable
