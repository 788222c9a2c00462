// LOCAL STAND-IN, to be removed when bridge/mshtml_external.h lands on this
// branch: the two operations the host window and the site call on the
// script object, and its dispatch interface, which the bridge forwards to.
#pragma once

#include "com/dispatch.h"
#include "htmlui/host_window_handle.h"

namespace htmlui {

class MSHTMLClient;

class MSHTMLExternal : public com::IDispatchEx {
 public:
  virtual void AttachWindow(HWND window) = 0;
  virtual void OnDocumentComplete(MSHTMLClient* site) = 0;

 protected:
  ~MSHTMLExternal() = default;
};

}  // namespace htmlui
