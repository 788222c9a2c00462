// A script-callable object with a small method table of the tests' own,
// shaped like the installer's: two plain methods, one that keeps a script
// function, one whose result the script uses.
#pragma once

#include <string>

#include "scriptable/handler_contract.h"
#include "scriptable/scriptable_object.h"
#include "com/bstr.h"
#include "com/com_ptr.h"

namespace testing_support {

// Records what a script does to it, so that a test can check the calls from C++ afterwards.
// GetMethodTable hands out the rows that tie script names to handlers. Each handler first passes
// its flags and arguments to CheckHandlerCall and returns a failure unchanged, so a refused call
// leaves the public fields as they were. Accepted calls store their arguments or raise a counter,
// except GetProperty, which answers through its result.
class TestExternal : public scriptable::ScriptableObject {
 public:
  // DISPIDs of the table below.
  enum : com::DISPID { kSetSize = 1, kClose = 2, kDownload = 3, kGetProperty = 4, kMethodCount = 4 };

  explicit TestExternal(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~TestExternal() override {
    // The flag belongs to the caller and has to outlive this object. It is only ever set to true
    // here, so the caller must start it at false.
    if (destroyed_ != nullptr) *destroyed_ = true;
  }

  com::UINT GetMethodTable(const MethodEntry** table) override {
    // Static, because the caller receives a pointer to the rows, which must stay valid after this
    // call returns.
    static const MethodEntry kTable[] = {
        {u"setSize", AsHandler(&TestExternal::SetSize)},
        {u"close", AsHandler(&TestExternal::Close)},
        {u"download", AsHandler(&TestExternal::Download)},
        {u"getProperty", AsHandler(&TestExternal::GetProperty)},
    };
    *table = kTable;
    // Kept by hand: it has to equal the number of rows in kTable, since a larger count would send
    // a reader past the array's end.
    return kMethodCount;
  }
  void OnDocumentComplete(htmlui::DocumentSite*) override { ++documentsCompleted; }

  com::HRESULT SetSize(com::WORD flags, com::DISPPARAMS* params, com::VARIANT*) {
    const com::HRESULT hr = scriptable::CheckHandlerCall(flags, params, com::DISPATCH_METHOD, {com::VT_I4, com::VT_I4});
    if (com::FAILED(hr)) return hr;
    width = scriptable::ScriptArgument(params, 0).lVal;
    height = scriptable::ScriptArgument(params, 1).lVal;
    return com::S_OK;
  }
  com::HRESULT Close(com::WORD flags, com::DISPPARAMS* params, com::VARIANT*) {
    const com::HRESULT hr = scriptable::CheckHandlerCall(flags, params, com::DISPATCH_METHOD, {});
    if (com::FAILED(hr)) return hr;
    ++closeCalls;
    return com::S_OK;
  }
  com::HRESULT Download(com::WORD flags, com::DISPPARAMS* params, com::VARIANT*) {
    const com::HRESULT hr =
        scriptable::CheckHandlerCall(flags, params, com::DISPATCH_METHOD, {com::VT_BSTR, com::VT_DISPATCH});
    if (com::FAILED(hr)) return hr;
    // Text that gives no UTF-8 is stored as an empty string, and the call still succeeds.
    url = com::BstrToUtf8(scriptable::ScriptArgument(params, 0).bstrVal).value_or("");
    callback = com::ComPtr<com::IDispatch>(scriptable::ScriptArgument(params, 1).pdispVal);
    return com::S_OK;
  }
  com::HRESULT GetProperty(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result) {
    const com::HRESULT hr =
        scriptable::CheckHandlerCall(flags, params, com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET, {com::VT_BSTR});
    if (com::FAILED(hr)) return hr;
    const std::string name = com::BstrToUtf8(scriptable::ScriptArgument(params, 0).bstrVal).value_or("");
    // Without a place for the result the call still succeeds and builds no value. Otherwise asking
    // for "title" gives "value of title".
    if (result != nullptr) {
      com::Variant value = com::Variant::FromUtf8("value of " + name);
      *result = value.Detach();
    }
    return com::S_OK;
  }

  const DynamicMember* members() const { return dynamicMembers; }
  com::UINT memberCount() const { return dynamicCount; }
  GtkWindow* window() const { return hostWindow; }
  com::LONG references() const { return static_cast<com::LONG>(ReferenceCount()); }

  int width = 0;
  int height = 0;
  int closeCalls = 0;
  int documentsCompleted = 0;
  std::string url;
  com::ComPtr<com::IDispatch> callback;

 private:
  bool* destroyed_;
};

}  // namespace testing_support
