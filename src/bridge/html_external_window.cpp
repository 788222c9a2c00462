// PLACEHOLDER: the window operations of HtmlExternal are being written.
#include "bridge/html_external.h"

namespace downloadmanagercore {

using namespace com;

// Only the pointer is stored: no g_object_ref is taken here, null is accepted, and a second call
// replaces the first window.
void HtmlExternal::AttachWindow(GtkWindow* window) { hostWindow = window; }
void HtmlExternal::OnDocumentComplete(htmlui::MSHTMLClient*) {}
void HtmlExternal::SetWindowSize(std::int32_t, std::int32_t) {}
// This handler and those below leave their arguments unread and the result VARIANT as the caller
// set it; E_NOTIMPL is a failure code, so a caller testing FAILED sees the call as refused.
HRESULT HtmlExternal::HandleSetWindowSize(WORD, DISPPARAMS*, VARIANT*) { return E_NOTIMPL; }
HRESULT HtmlExternal::HandleCloseWindow(WORD, DISPPARAMS*, VARIANT*) { return E_NOTIMPL; }
HRESULT HtmlExternal::HandleHideWindow(WORD, DISPPARAMS*, VARIANT*) { return E_NOTIMPL; }
HRESULT HtmlExternal::HandleDragWindow(WORD, DISPPARAMS*, VARIANT*) { return E_NOTIMPL; }
HRESULT HtmlExternal::HandleMessageBox(WORD, DISPPARAMS*, VARIANT*) { return E_NOTIMPL; }
HRESULT HtmlExternal::HandleRestoreWindow(WORD, DISPPARAMS*, VARIANT*) { return E_NOTIMPL; }
HRESULT HtmlExternal::HandleRetryMessageBox(WORD, DISPPARAMS*, VARIANT*) { return E_NOTIMPL; }
HRESULT HtmlExternal::HandleIsInternetConnected(WORD, DISPPARAMS*, VARIANT*) { return E_NOTIMPL; }

}  // namespace downloadmanagercore
