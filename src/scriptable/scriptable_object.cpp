/*
 * Resolves script names to identifiers and routes calls by the identifier's sign: zero and above
 * go to the derived class's method table, negative ones to the expando array. A script normally
 * asks GetDispID first, which finds or creates the member, and then hands the result to InvokeEx
 * or DeleteMemberByDispID. All of them work on dynamicMembers and dynamicCount, whose entries are
 * only ever appended, so an index stays good while the array itself may move. Values are therefore
 * swapped out of their slot before being released, since a release can re-enter the object.
 */
#include "scriptable/scriptable_object.h"

#include <cstdlib>
#include <limits>
#include <string>

#include "scriptable/expando_allocation.h"
#include "com/bstr.h"
#include "com/com_ptr.h"

namespace scriptable {
namespace {

using namespace com;

constexpr DISPID kExpandoBit = static_cast<DISPID>(0x80000000u);
// The capacity is not stored anywhere: it follows from dynamicCount rounded up to a multiple of
// this step, so growth and count must stay in line.
constexpr UINT kExpandoGrowth = 32;

// Folds A-Z only, as the C runtime's case-insensitive wide comparison does in
// the "C" locale.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool NamesMatch(std::u16string_view a, std::u16string_view b, bool caseInsensitive) {
  if (a.size() != b.size()) return false;
  if (!caseInsensitive) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

// Where the names' GetIDsOfNames trace would go; it writes nothing.
void TraceNameLookup(const OLECHAR* /*name*/, DISPID /*id*/) {}

}  // namespace

HRESULT ScriptableObject::QueryInterface(REFIID riid, void** ppvObject) {
  if (ppvObject == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDispatchEx) {
    *ppvObject = static_cast<IDispatchEx*>(this);
    AddRef();
    return S_OK;
  }
  *ppvObject = nullptr;
  return E_NOINTERFACE;
}

HRESULT ScriptableObject::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }

HRESULT ScriptableObject::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

DISPID ScriptableObject::FindMethod(std::u16string_view name, bool caseInsensitive) {
  const MethodEntry* table = nullptr;
  const UINT count = GetMethodTable(&table);
  for (UINT i = 0; i < count; ++i) {
    // The first match wins, which matters when a case-insensitive lookup fits two entries.
    if (NamesMatch(table[i].name, name, caseInsensitive)) return static_cast<DISPID>(i + 1);
  }
  return DISPID_UNKNOWN;
}

// Searches the method table only, with exact case; expandos are found through GetDispID. An
// unknown name does not stop the loop, so every slot of rgDispId is filled even when the result is
// DISP_E_UNKNOWNNAME.
HRESULT ScriptableObject::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID, DISPID* rgDispId) {
  if (cNames > 0 && (rgszNames == nullptr || rgDispId == nullptr)) return E_POINTER;
  HRESULT result = S_OK;
  for (UINT i = 0; i < cNames; ++i) {
    const DISPID id = rgszNames[i] == nullptr ? DISPID_UNKNOWN : FindMethod(rgszNames[i], false);
    rgDispId[i] = id;
    TraceNameLookup(rgszNames[i], id);
    if (id == DISPID_UNKNOWN) result = DISP_E_UNKNOWNNAME;
  }
  return result;
}

HRESULT ScriptableObject::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                               VARIANT* pVarResult, EXCEPINFO*, UINT*) {
  if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  const MethodEntry* table = nullptr;
  const UINT count = GetMethodTable(&table);
  // Identifier 1 becomes index 0, while 0 wraps to 0xFFFFFFFF and fails the range check below, so
  // one unsigned comparison covers both ends.
  const UINT index = static_cast<UINT>(dispIdMember) - 1;
  if (index >= count) return DISP_E_MEMBERNOTFOUND;
  // Flags and arguments go on unchecked; each handler applies CheckHandlerCall itself.
  return (this->*table[index].handler)(wFlags, pDispParams, pVarResult);
}

bool ScriptableObject::CreateExpando(std::u16string_view name, DISPID* id) {
  // Beyond this many entries an index would collide with the identifier's high bit.
  constexpr UINT kMaxExpandos = 0x7FFFFFFFu;
  if (dynamicCount >= kMaxExpandos) return false;
  // True at 0, 32, 64 and so on, when the block is full: at 32 entries it is resized to 64. If the
  // name's allocation then fails, the count stays at 32 and the next attempt asks for 64 again,
  // which loses nothing.
  if (dynamicCount % kExpandoGrowth == 0) {
    const std::size_t entries = std::size_t{dynamicCount} + kExpandoGrowth;
    if (entries > std::numeric_limits<std::size_t>::max() / sizeof(DynamicMember)) return false;
    void* grown = ReallocExpandoArray(dynamicMembers, entries * sizeof(DynamicMember));
    if (grown == nullptr) return false;
    dynamicMembers = static_cast<DynamicMember*>(grown);
  }
  const BSTR copy = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  if (copy == nullptr) return false;
  DynamicMember& member = dynamicMembers[dynamicCount];
  member.name = copy;
  VariantInit(&member.value);
  *id = kExpandoBit | static_cast<DISPID>(dynamicCount);
  // Counted last, so that a failure above never leaves a half-filled entry within the range other
  // methods walk.
  ++dynamicCount;
  return true;
}

HRESULT ScriptableObject::GetDispID(BSTR bstrName, DWORD grfdex, DISPID* pid) {
  if (pid == nullptr) return E_POINTER;
  // The whole BSTR is the name: one with a NUL inside is not the name before it.
  const std::u16string_view name = BstrView(bstrName);
  const bool caseInsensitive = (grfdex & fdexNameCaseInsensitive) != 0;
  const bool ensure = (grfdex & fdexNameEnsure) != 0;

  // Methods are looked up before expandos, so a script cannot hide a method behind a property of
  // the same name.
  const DISPID method = FindMethod(name, caseInsensitive);
  if (method != DISPID_UNKNOWN) {
    *pid = method;
    return S_OK;
  }
  if ((grfdex & fdexNameNoDynamicProperties) == 0) {
    for (UINT i = 0; i < dynamicCount; ++i) {
      DynamicMember& member = dynamicMembers[i];
      if (!NamesMatch(BstrView(member.name), name, caseInsensitive)) continue;
      if (member.value.vt == VT_ILLEGAL) {
        if (!ensure) {
          *pid = DISPID_UNKNOWN;
          return DISP_E_UNKNOWNNAME;
        }
        VariantInit(&member.value);
      }
      *pid = kExpandoBit | static_cast<DISPID>(i);
      return S_OK;
    }
  }
  if (!ensure) {
    *pid = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  if (!CreateExpando(name, pid)) {
    *pid = DISPID_UNKNOWN;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT ScriptableObject::InvokeEx(DISPID id, LCID lcid, WORD wFlags, DISPPARAMS* pdp, VARIANT* pvarRes,
                                 EXCEPINFO* pei, IServiceProvider* pspCaller) {
  // Expando identifiers have the high bit set and are therefore negative as a signed DISPID.
  if (id >= 0) return Invoke(id, IID_NULL, lcid, wFlags, pdp, pvarRes, pei, nullptr);
  // 0x80000005 gives index 5. DISPID_UNKNOWN (-1) gives 0x7FFFFFFF, which the next check refuses
  // because dynamicCount never exceeds that number.
  const UINT index = static_cast<UINT>(id) & 0x7FFFFFFFu;
  if (index >= dynamicCount) return DISP_E_UNKNOWNNAME;
  const UINT cArgs = pdp == nullptr ? 0 : pdp->cArgs;
  const UINT cNamedArgs = pdp == nullptr ? 0 : pdp->cNamedArgs;

  // Tested before the method flag, so a call that carries both is answered as a property read.
  if ((wFlags & DISPATCH_PROPERTYGET) != 0) {
    if (cArgs != 0 || cNamedArgs != 0) return DISP_E_BADPARAMCOUNT;
    return VariantCopy(pvarRes, &dynamicMembers[index].value);
  }
  if ((wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0) {
    if (cArgs != 1) return DISP_E_BADPARAMCOUNT;
    if (cNamedArgs != 1 || pdp->rgdispidNamedArgs == nullptr || pdp->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
    // A put through a stale identifier does not bring a deleted member back.
    if (dynamicMembers[index].value.vt == VT_ILLEGAL) return DISP_E_BADVARTYPE;
    VARIANT fresh;
    VariantInit(&fresh);
    // Copied into a local first: if the copy fails, the member keeps its old value.
    const HRESULT hr = VariantCopy(&fresh, &pdp->rgvarg[0]);
    if (FAILED(hr)) return hr;
    // The old value goes only after the slot holds the new one: releasing it
    // may run script that adds expandos and moves the array.
    VARIANT old = dynamicMembers[index].value;
    // A plain structure assignment hands the contents over: the slot now owns what fresh held, so
    // fresh must not be cleared, and old is the sole owner of the previous value.
    dynamicMembers[index].value = fresh;
    VariantClear(&old);
    return S_OK;
  }
  if ((wFlags & DISPATCH_METHOD) != 0) {
    const VARIANT& value = dynamicMembers[index].value;
    // Calling a member that holds no object succeeds without doing anything, and pvarRes is left
    // as it was.
    if (value.vt != VT_DISPATCH || value.pdispVal == nullptr) return S_OK;
    // Our own reference: the function may delete or replace this very member.
    ComPtr<IDispatch> function(value.pdispVal);
    ComPtr<IDispatchEx> functionEx;
    // IDispatchEx is preferred because it can pass pspCaller on; plain Invoke has no parameter for
    // it.
    if (SUCCEEDED(function.As(&functionEx))) {
      return functionEx->InvokeEx(DISPID_VALUE, lcid, wFlags, pdp, pvarRes, pei, pspCaller);
    }
    return function->Invoke(DISPID_VALUE, IID_NULL, lcid, wFlags, pdp, pvarRes, pei, nullptr);
  }
  return E_NOTIMPL;
}

HRESULT ScriptableObject::DeleteMemberByName(BSTR bstrName, DWORD grfdex) {
  DISPID id = DISPID_UNKNOWN;
  // The result can be ignored: a failed lookup leaves DISPID_UNKNOWN, which the delete treats as
  // an absent expando and answers with S_OK. A method's name yields a positive identifier and so
  // S_FALSE.
  GetDispID(bstrName, grfdex, &id);
  return DeleteMemberByDispID(id);
}

HRESULT ScriptableObject::DeleteMemberByDispID(DISPID id) {
  if (id >= 0) return S_FALSE;
  const UINT index = static_cast<UINT>(id) & 0x7FFFFFFFu;
  if (index < dynamicCount) {
    // Marked before the old value goes, for the same reason as a put.
    VARIANT old = dynamicMembers[index].value;
    // Only the slot's type changes; old still has the real type, which VariantClear needs to
    // release the contents.
    dynamicMembers[index].value.vt = VT_ILLEGAL;
    VariantClear(&old);
  }
  return S_OK;
}

HRESULT ScriptableObject::GetMemberProperties(DISPID, DWORD, DWORD*) { return E_NOTIMPL; }

HRESULT ScriptableObject::GetMemberName(DISPID, BSTR*) { return E_NOTIMPL; }

HRESULT ScriptableObject::GetNextDispID(DWORD, DISPID, DISPID*) { return E_NOTIMPL; }

HRESULT ScriptableObject::GetNameSpaceParent(IUnknown**) { return E_NOTIMPL; }

ScriptableObject::~ScriptableObject() {
  for (UINT i = 0; i < dynamicCount; ++i) {
    // Deleted entries still own their names, so the loop covers them too.
    SysFreeString(dynamicMembers[i].name);
    VariantClear(&dynamicMembers[i].value);
  }
  // Pairs with the realloc in ReallocExpandoArray; the pointer is null if no expando was ever
  // made, which free accepts.
  std::free(dynamicMembers);
}

// Keeps the bare pointer without taking a reference on the window.
void ScriptableObject::AttachWindow(GtkWindow* window) { hostWindow = window; }

}  // namespace scriptable
