// scriptable::ScriptableObject: the base of every object the page's script reaches
// as `window.external`. It answers IDispatch and IDispatchEx over a fixed
// method table that the derived class supplies, and keeps the expando
// properties the script creates on the object.
//
//   class Api : public scriptable::ScriptableObject {
//     com::HRESULT Ping(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result);
//     com::UINT GetMethodTable(const MethodEntry** table) override {
//       static const MethodEntry kTable[] = {{u"ping", AsHandler(&Api::Ping)}};
//       *table = kTable;
//       return 1;
//     }
//     void OnDocumentComplete(htmlui::DocumentSite* site) override {}
//   };
//   auto* api = new Api;   // count 1: the creator's reference, dropped with Release()
//
// Identifiers: table methods are position + 1 (1..N, never 0); expandos are
// 0x80000000 | index, never change and are never reused. A deleted expando
// keeps its entry and name, its value marked with type 0xFFFF, until
// GetDispID with fdexNameEnsure revives it (empty).
//
// Handlers follow the handler contract (bridge/handler_contract.h).
//
// Thread: every method runs on the UI thread (the single-threaded apartment);
// counting is not atomic. Other threads reach the object only through a
// marshalled proxy (com/apartment.h).
#pragma once

#include <string_view>

#include "com/dispatch.h"
#include "com/ref_counted.h"

typedef struct _GtkWindow GtkWindow;

namespace htmlui {
class DocumentSite;
}

namespace scriptable {

class ScriptableObject : public com::RefCounted<ScriptableObject, com::IDispatchEx, com::PlainCount> {
 public:
  using Handler = com::HRESULT (ScriptableObject::*)(com::WORD wFlags, com::DISPPARAMS* pDispParams,
                                                   com::VARIANT* pVarResult);

  // One script method: the exact name the script uses and its handler.
  struct MethodEntry {
    const com::OLECHAR* name;
    Handler handler;
  };

  // One expando ever created on the object.
  struct DynamicMember {
    com::BSTR name;       // owned
    com::VARIANT value;   // vt 0xFFFF when deleted
  };

  // A derived class's handler as a table entry's handler.
  template <class Derived>
  static Handler AsHandler(com::HRESULT (Derived::*handler)(com::WORD, com::DISPPARAMS*, com::VARIANT*)) {
    return static_cast<Handler>(handler);
  }

  ScriptableObject() = default;
  ScriptableObject(const ScriptableObject&) = delete;
  ScriptableObject& operator=(const ScriptableObject&) = delete;

  // IUnknown (AddRef and Release from RefCounted)
  com::HRESULT QueryInterface(com::REFIID riid, void** ppvObject) override;

  // IDispatch
  com::HRESULT GetTypeInfoCount(com::UINT* pctinfo) override;
  com::HRESULT GetTypeInfo(com::UINT iTInfo, com::LCID lcid, com::ITypeInfo** ppTInfo) override;
  com::HRESULT GetIDsOfNames(com::REFIID riid, com::LPOLESTR* rgszNames, com::UINT cNames, com::LCID lcid,
                             com::DISPID* rgDispId) override;
  com::HRESULT Invoke(com::DISPID dispIdMember, com::REFIID riid, com::LCID lcid, com::WORD wFlags,
                      com::DISPPARAMS* pDispParams, com::VARIANT* pVarResult, com::EXCEPINFO* pExcepInfo,
                      com::UINT* puArgErr) override;

  // IDispatchEx
  com::HRESULT GetDispID(com::BSTR bstrName, com::DWORD grfdex, com::DISPID* pid) override;
  com::HRESULT InvokeEx(com::DISPID id, com::LCID lcid, com::WORD wFlags, com::DISPPARAMS* pdp,
                        com::VARIANT* pvarRes, com::EXCEPINFO* pei, com::IServiceProvider* pspCaller) override;
  com::HRESULT DeleteMemberByName(com::BSTR bstrName, com::DWORD grfdex) override;
  com::HRESULT DeleteMemberByDispID(com::DISPID id) override;
  com::HRESULT GetMemberProperties(com::DISPID id, com::DWORD grfdexFetch, com::DWORD* pgrfdex) override;
  com::HRESULT GetMemberName(com::DISPID id, com::BSTR* pbstrName) override;
  com::HRESULT GetNextDispID(com::DWORD grfdex, com::DISPID id, com::DISPID* pid) override;
  com::HRESULT GetNameSpaceParent(com::IUnknown** ppunk) override;

  // This class's own operations, after the interfaces' in the same table.
  virtual ~ScriptableObject();
  // The host window calls this with its window when created and with null
  // when destroyed.
  virtual void AttachWindow(GtkWindow* window);
  // The document site calls this when a page has finished loading.
  virtual void OnDocumentComplete(htmlui::DocumentSite* site) = 0;
  // Stores the table's address and returns its entry count.
  virtual com::UINT GetMethodTable(const MethodEntry** table) = 0;

 protected:
  DynamicMember* dynamicMembers = nullptr;
  com::UINT dynamicCount = 0;
  GtkWindow* hostWindow = nullptr;

 private:
  // DISPID of the first table entry with that name, or DISPID_UNKNOWN.
  com::DISPID FindMethod(std::u16string_view name, bool caseInsensitive);
  // Appends an expando; false (object unchanged) when memory runs out.
  bool CreateExpando(std::u16string_view name, com::DISPID* id);
};

}  // namespace scriptable
