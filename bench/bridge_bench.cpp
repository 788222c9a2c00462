// Driver of bench/bridge.sh: shows the benchmark page in a host window and
// prints what it measured. The page times its calls of getText, a method
// that returns a string, and, batch for batch in turn with them, the same
// round trip through WebKit's own script message handler with a reply (a
// promise that the UI process resolves); this side times RunHostWindow to
// the first completed document.
//
//   bridge_bench <page> [spin-us]   (needs DISPLAY; spin-us: the bridge's
//                                    spin, 0 for the sleeping path)
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "com/bstr.h"
#include "htmlui/host_window.h"
#include "htmlui/document_site.h"
#include "scriptable/handler_contract.h"
#include "scriptable/scriptable_object.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kText[] = "downloadCurrent=1048576";

// The peer's handler, doing what getText does: one string in, one out.
gboolean OnMessageWithReply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "a string, please");
    return TRUE;
  }
  JSCValue* text = jsc_value_new_string(jsc_value_get_context(value), kText);
  webkit_script_message_reply_return_value(reply, text);
  g_object_unref(text);
  return TRUE;
}

class BenchExternal : public scriptable::ScriptableObject {
 public:
  com::UINT GetMethodTable(const MethodEntry** table) override {
    static const MethodEntry kTable[] = {
        {u"getText", AsHandler(&BenchExternal::GetText)},
        {u"report", AsHandler(&BenchExternal::Report)},
    };
    *table = kTable;
    return 2;
  }
  void OnDocumentComplete(htmlui::DocumentSite* site) override {
    if (firstDocument == Clock::time_point{}) {
      firstDocument = Clock::now();
      // The page waits until window.webkit.messageHandlers.bench appears.
      WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(site->webView());
      g_signal_connect(manager, "script-message-with-reply-received::bench", G_CALLBACK(OnMessageWithReply), nullptr);
      webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bench", nullptr);
    }
    CloseWhenDone();
  }

  // Like the installer's getProperty: flags 3, one string in, one out.
  com::HRESULT GetText(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result) {
    const com::HRESULT hr =
        scriptable::CheckHandlerCall(flags, params, com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET, {com::VT_BSTR});
    if (com::FAILED(hr)) return hr;
    if (result) {
      result->vt = com::VT_BSTR;
      result->bstrVal = com::BstrFromUtf8(kText);
    }
    return com::S_OK;
  }
  com::HRESULT Report(com::WORD flags, com::DISPPARAMS* params, com::VARIANT*) {
    const com::HRESULT hr = scriptable::CheckHandlerCall(flags, params, com::DISPATCH_METHOD, {com::VT_BSTR});
    if (com::FAILED(hr)) return hr;
    report = com::BstrToUtf8(scriptable::ScriptArgument(params, 0).bstrVal).value_or("");
    CloseWhenDone();
    return com::S_OK;
  }
  // The report and the completion come by different ways, in either order.
  void CloseWhenDone() {
    if (report.empty() || firstDocument == Clock::time_point{}) return;
    if (htmlui::HostWindowData* data = htmlui::GetHostWindowData(hostWindow)) *data->closeFlag = 1;
  }

  Clock::time_point firstDocument;
  std::string report;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || !htmlui::RegisterHostWindowClass()) {
    std::fprintf(stderr, "usage: bridge_bench <page> [spin-us] (with a display)\n");
    return 2;
  }
  if (argc == 3) htmlui::DocumentSite::SetBridgeSpin(std::chrono::microseconds{std::atoi(argv[2])});
  auto* object = new BenchExternal;
  const Clock::time_point start = Clock::now();
  const bool ran = htmlui::RunHostWindow(argv[1], object);
  const double firstDocumentMs = std::chrono::duration<double, std::milli>(object->firstDocument - start).count();
  const std::string report = object->report;
  object->Release();
  if (!ran || report.empty() || report.rfind("error", 0) == 0) {
    std::fprintf(stderr, "bridge_bench: %s\n", report.empty() ? "the page did not report" : report.c_str());
    return 1;
  }
  std::printf("%s first_document_ms=%.1f\n", report.c_str(), firstDocumentMs);
  return 0;
}
