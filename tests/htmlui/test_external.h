// The tests' own script object: a small method table whose handlers follow
// the handler contract (exact flags, count and types), plus expandos.
//
// LOCAL STAND-IN for the dispatch layer until htmlui::MSHTMLExternal lands on
// this branch; then this object derives from it and keeps only its table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "com/bstr.h"
#include "com/com_ptr.h"
#include "htmlui/mshtml_external_stand_in.h"

namespace htmlui_test {

using namespace com;

class TestExternal : public htmlui::MSHTMLExternal {
 public:
  struct Method {
    std::string name;
    std::function<HRESULT(WORD flags, DISPPARAMS* params, VARIANT* result)> handler;
  };

  explicit TestExternal(std::vector<Method> methods) : methods_(std::move(methods)) {}
  virtual ~TestExternal() {
    for (auto& e : expandos_) VariantClear(&e.value);
  }

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IDispatchEx) {
      *out = static_cast<IDispatchEx*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refCount_; }
  ULONG Release() override {
    const ULONG left = --refCount_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (static_cast<UINT>(id - 1) >= methods_.size()) return DISP_E_MEMBERNOTFOUND;
    return methods_[id - 1].handler(flags, params, result);
  }
  HRESULT GetDispID(BSTR name, DWORD options, DISPID* id) override {
    const std::string text = BstrToUtf8(name).value_or("");
    for (std::size_t i = 0; i < methods_.size(); ++i) {
      if (methods_[i].name == text) return *id = static_cast<DISPID>(i + 1), S_OK;
    }
    for (std::size_t i = 0; i < expandos_.size(); ++i) {
      if (expandos_[i].name != text) continue;
      if (expandos_[i].value.vt == VT_ILLEGAL) {
        if (!(options & fdexNameEnsure)) return *id = -1, DISP_E_UNKNOWNNAME;
        expandos_[i].value.vt = VT_EMPTY;
      }
      return *id = static_cast<DISPID>(0x80000000u | i), S_OK;
    }
    if (!(options & fdexNameEnsure)) return *id = -1, DISP_E_UNKNOWNNAME;
    expandos_.push_back({text, {}});
    VariantInit(&expandos_.back().value);
    return *id = static_cast<DISPID>(0x80000000u | (expandos_.size() - 1)), S_OK;
  }
  HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                   IServiceProvider*) override {
    if (id >= 0) return Invoke(id, IID_NULL, lcid, flags, params, result, exception, nullptr);
    const UINT index = static_cast<UINT>(id) & 0x7FFFFFFF;
    if (index >= expandos_.size()) return DISP_E_UNKNOWNNAME;
    VARIANT& value = expandos_[index].value;
    if (flags & DISPATCH_PROPERTYGET) return VariantCopy(result, &value);
    if (flags & DISPATCH_PROPERTYPUT) {
      if (params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) return DISP_E_PARAMNOTFOUND;
      return VariantCopy(&value, &params->rgvarg[0]);
    }
    if (flags & DISPATCH_METHOD) {
      if (value.vt != VT_DISPATCH) return S_OK;
      return value.pdispVal->Invoke(DISPID_VALUE, IID_NULL, lcid, flags, params, result, exception, nullptr);
    }
    return E_NOTIMPL;
  }
  HRESULT DeleteMemberByName(BSTR name, DWORD options) override {
    DISPID id = -1;
    GetDispID(name, options, &id);
    return DeleteMemberByDispID(id);
  }
  HRESULT DeleteMemberByDispID(DISPID id) override {
    if (id >= 0) return S_FALSE;
    const UINT index = static_cast<UINT>(id) & 0x7FFFFFFF;
    if (index < expandos_.size()) {
      VariantClear(&expandos_[index].value);
      expandos_[index].value.vt = VT_ILLEGAL;
    }
    return S_OK;
  }
  HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetNextDispID(DWORD, DISPID, DISPID*) override { return E_NOTIMPL; }
  HRESULT GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }

  void AttachWindow(htmlui::HWND window) override { hostWindow = window; }
  void OnDocumentComplete(htmlui::MSHTMLClient* site) override {
    ++documentsCompleted;
    if (onDocumentComplete) onDocumentComplete(site);
    if (afterDocumentComplete) afterDocumentComplete();
  }

  htmlui::HWND hostWindow = nullptr;
  int documentsCompleted = 0;
  std::function<void(htmlui::MSHTMLClient*)> onDocumentComplete;
  std::function<void()> afterDocumentComplete;

 private:
  struct Expando {
    std::string name;
    VARIANT value;
  };
  ULONG refCount_ = 1;
  std::vector<Method> methods_;
  std::vector<Expando> expandos_;
};

}  // namespace htmlui_test
