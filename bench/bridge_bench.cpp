// Driver of bench/bridge.sh: shows the benchmark page in a host window and
// prints what it measured. The page times its calls of getText, a method
// that returns a string; this side times RunHostWindow to the first
// completed document.
//
//   bridge_bench <page>   (needs DISPLAY)
#include <chrono>
#include <cstdio>
#include <string>

#include "scriptable/handler_contract.h"
#include "scriptable/mshtml_external.h"
#include "com/bstr.h"
#include "htmlui/host_window.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchExternal : public htmlui::MSHTMLExternal {
 public:
  com::UINT GetMethodTable(const MethodEntry** table) override {
    static const MethodEntry kTable[] = {
        {u"getText", AsHandler(&BenchExternal::GetText)},
        {u"report", AsHandler(&BenchExternal::Report)},
    };
    *table = kTable;
    return 2;
  }
  void OnDocumentComplete(htmlui::MSHTMLClient*) override {
    if (firstDocument == Clock::time_point{}) firstDocument = Clock::now();
    CloseWhenDone();
  }

  // Like the installer's getProperty: flags 3, one string in, one out.
  com::HRESULT GetText(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result) {
    const com::HRESULT hr =
        htmlui::CheckHandlerCall(flags, params, com::DISPATCH_METHOD | com::DISPATCH_PROPERTYGET, {com::VT_BSTR});
    if (com::FAILED(hr)) return hr;
    if (result) {
      result->vt = com::VT_BSTR;
      result->bstrVal = com::BstrFromUtf8("downloadCurrent=1048576");
    }
    return com::S_OK;
  }
  com::HRESULT Report(com::WORD flags, com::DISPPARAMS* params, com::VARIANT*) {
    const com::HRESULT hr = htmlui::CheckHandlerCall(flags, params, com::DISPATCH_METHOD, {com::VT_BSTR});
    if (com::FAILED(hr)) return hr;
    report = com::BstrToUtf8(htmlui::ScriptArgument(params, 0).bstrVal).value_or("");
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
  if (argc != 2 || !htmlui::RegisterHostWindowClass()) {
    std::fprintf(stderr, "usage: bridge_bench <page> (with a display)\n");
    return 2;
  }
  auto* object = new BenchExternal;
  const Clock::time_point start = Clock::now();
  const bool ran = htmlui::RunHostWindow(argv[1], object);
  const double firstDocumentMs = std::chrono::duration<double, std::milli>(object->firstDocument - start).count();
  const std::string report = object->report;
  object->Release();
  if (!ran || report.empty()) {
    std::fprintf(stderr, "bridge_bench: the page did not report\n");
    return 1;
  }
  std::printf("%s first_document_ms=%.1f\n", report.c_str(), firstDocumentMs);
  return 0;
}
