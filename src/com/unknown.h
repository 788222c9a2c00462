// IUnknown: the root of every interface. Vtable order is the published one;
// there is no virtual destructor in it (objects delete themselves in Release),
// so the destructor is protected and an IUnknown* can never be deleted.
//
// Implementers: take AddRef and Release from com::RefCounted (ref_counted.h);
// answer QueryInterface with a null *out and E_NOINTERFACE for identifiers
// they do not have, AddRef the answer otherwise. Hold references in
// com::ComPtr (com_ptr.h) rather than by hand.
#pragma once

#include "com/base_types.h"
#include "com/guid.h"

namespace com {

struct IUnknown {
  static constexpr const IID& kIid = IID_IUnknown;

  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};

}  // namespace com
