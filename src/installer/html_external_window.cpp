// HtmlExternal's window operations: placement, closing and its protection,
// minimise, restore, the window manager's move, the message boxes and the
// connection test. UI thread only.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string>

#include "app/app_context.h"
#include "htmlui/host_window.h"
#include "installer/html_external.h"
#include "installer/question_box.h"
#include "log/file_logger.h"
#include "scriptable/handler_contract.h"

namespace installer {

using namespace com;
using scriptable::CheckHandlerCall;
using scriptable::ScriptString;

namespace {

// The answer of the Retry button, the value a retry box gives for it.
constexpr gint kRetryResponse = 4;

// A modal box over the window (over nothing without one), run in a nested
// loop of the default main context: script calls, marshalled worker calls
// and the page's callbacks are served while it is up. Its answer, or
// GTK_RESPONSE_DELETE_EVENT when it was closed otherwise (Escape, the window
// manager), which counts as Cancel.
gint RunMessageBox(GtkWindow* owner, const std::string& caption, const std::string& text, bool retryCancel) {
  // The text is the page's: never a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             GTK_MESSAGE_OTHER, retryCancel ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  NameForScreenReaders(dialog, caption);
  const gint defaultResponse = retryCancel ? kRetryResponse : GTK_RESPONSE_OK;
  if (retryCancel)
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Retry", kRetryResponse, "_Cancel", GTK_RESPONSE_CANCEL, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), defaultResponse);
  // The default button has the keyboard, so that a screen reader names it
  // with the box and Return answers it.
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), defaultResponse));
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response;
}

bool IsIconified(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  return gdkWindow && (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_ICONIFIED);
}

}  // namespace

void HtmlExternal::AttachWindow(GtkWindow* window) {
  if (window != hostWindow) {
    if (hostWindow && closeHandler_) g_signal_handler_disconnect(hostWindow, closeHandler_);
    closeHandler_ = 0;
    hostWindow = window;
    // A plain handler runs before the host's, which is connected after.
    if (window) closeHandler_ = g_signal_connect(window, "delete-event", G_CALLBACK(OnCloseRequest), this);
  }
  product_->OnWindowAttached(window);
}

int HtmlExternal::OnCloseRequest(void*, void*, void* object) {
  auto* self = static_cast<HtmlExternal*>(object);
  if (!self->closeDisabled) return FALSE;
  gtk_window_iconify(self->hostWindow);
  return TRUE;
}

void HtmlExternal::OnDocumentComplete(htmlui::DocumentSite*) {
  htmlui::RECT client;
  if (!htmlui::GetHostClientRect(hostWindow, &client)) return;
  if (client.right - client.left != 0 && client.bottom - client.top != 0) return;
  {
    base::MutexLock guard(lock);
    context->wrapperError = 0;
    context->msiError = 0;
  }
  SetWindowSize(400, 200);
}

void HtmlExternal::SetWindowSize(std::int32_t width, std::int32_t height) {
  // Sizes belong to a window: without one nothing is placed or remembered.
  if (!hostWindow) return;
  const htmlui::RECT rect = htmlui::ComputeHostWindowRect(hostWindow, width, height);
  const std::int32_t w = rect.right - rect.left;
  const std::int32_t h = rect.bottom - rect.top;
  if (w == windowWidth && h == windowHeight) return;
  windowWidth = w;
  windowHeight = h;
  htmlui::SetHostWindowRect(hostWindow, rect);
}

HRESULT HtmlExternal::HandleSetWindowSize(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_I4, VT_I4}); FAILED(hr)) return hr;
  const std::int32_t width = scriptable::ScriptArgument(params, 0).lVal;
  const std::int32_t height = scriptable::ScriptArgument(params, 1).lVal;
  log->Debug("QKWindowSize: %d", width);
  SetWindowSize(width, height);
  return S_OK;
}

HRESULT HtmlExternal::HandleCloseWindow(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
  log->Debug("QKClose");
  // Only a host window has the record; any other window is left alone.
  htmlui::HostWindowData* data = htmlui::GetHostWindowData(hostWindow);
  if (data && data->closeFlag && *data->closeFlag == 0) *data->closeFlag = 1;
  return S_OK;
}

HRESULT HtmlExternal::HandleHideWindow(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
  log->Debug("QKHideWindow");
  if (hostWindow) gtk_window_iconify(hostWindow);
  return S_OK;
}

HRESULT HtmlExternal::HandleDragWindow(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
  log->Debug("QKDragWindow");
  // The window manager moves the window with the pointer from where it is
  // now until button 1 is released.
  if (hostWindow && gtk_widget_get_realized(GTK_WIDGET(hostWindow))) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(hostWindow));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(hostWindow, 1, x, y, gtk_get_current_event_time());
  }
  return S_OK;
}

HRESULT HtmlExternal::HandleMessageBox(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR, VT_BSTR}); FAILED(hr)) return hr;
  const std::string text = ScriptString(params, 0);
  const std::string caption = ScriptString(params, 1);
  log->Debug("QKMessageBox: %s %s", text.c_str(), caption.c_str());
  RunMessageBox(hostWindow, caption, text, false);
  return S_OK;
}

HRESULT HtmlExternal::HandleRestoreWindow(WORD flags, DISPPARAMS* params, VARIANT*) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
  log->Debug("QKRestoreWindow");
  if (hostWindow) {
    gtk_window_present_with_time(hostWindow, gtk_get_current_event_time());
    if (IsIconified(hostWindow)) gtk_window_deiconify(hostWindow);
  }
  return S_OK;
}

HRESULT HtmlExternal::HandleRetryMessageBox(WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {VT_BSTR}); FAILED(hr))
    return hr;
  if (result) {
    const std::string text = ScriptString(params, 0);
    log->Debug("QKRetryMessageBox: %s", text.c_str());
    // A box given no caption is titled "Error".
    const bool retry = RunMessageBox(hostWindow, "Error", text, true) == kRetryResponse;
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = retry ? VARIANT_TRUE : VARIANT_FALSE;
  }
  return S_OK;
}

HRESULT HtmlExternal::HandleIsInternetConnected(WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (HRESULT hr = CheckHandlerCall(flags, params, DISPATCH_METHOD, {}); FAILED(hr)) return hr;
  if (result) {
    // A route to anywhere (a default route), as the desktop's monitor sees it.
    const bool connected = g_network_monitor_get_network_available(g_network_monitor_get_default());
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = connected ? VARIANT_TRUE : VARIANT_FALSE;
    log->Debug("QKIsInternetConnected: %s", connected ? "connected" : "disconnected");
  }
  return S_OK;
}

}  // namespace installer
