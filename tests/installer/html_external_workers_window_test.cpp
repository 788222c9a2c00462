// A real page in the host window calls window.external.download(url,
// function (code) {...}) on the installer object; the download runs on its
// worker against stubserver and the page's own function receives the code.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>

#include "app/app_context.h"
#include "scriptable/handler_contract.h"
#include "installer/html_external.h"
#include "com/apartment.h"
#include "htmlui/host_window.h"
#include "log/file_logger.h"
#include "support/scratch_folder.h"
#include "support/stub_server_process.h"

namespace installer {
namespace {

using namespace com;
using testing_support::ReadTextFile;
using testing_support::ScopedEnv;
using testing_support::ScratchFolder;
using testing_support::StubServerOptions;
using testing_support::StubServerProcess;
using testing_support::WriteTextFile;

// The installer's download handler in a table with one method of the test's
// own, done(text), by which the page reports and which closes the window.
class PageInstaller : public HtmlExternal {
 public:
  using HtmlExternal::HtmlExternal;

  UINT GetMethodTable(const MethodEntry** table) override {
    // Static because the caller keeps using the pointer after this method returns.
    static const MethodEntry kTable[] = {
        {u"download", AsHandler(&PageInstaller::HandleDownload)},
        {u"done", AsHandler(&PageInstaller::HandleDone)},
    };
    *table = kTable;
    // Must equal the number of rows in kTable, as the caller gets a bare pointer with no length.
    return 2;
  }

  // Expects a method call with one string. On any other call it returns the error before touching
  // the report or the window, so the run then goes on until the time limit.
  HRESULT HandleDone(WORD flags, DISPPARAMS* params, VARIANT*) {
    if (HRESULT hr = scriptable::CheckHandlerCall(flags, params, DISPATCH_METHOD, {VT_BSTR}); FAILED(hr)) return hr;
    report = scriptable::ScriptString(params, 0);
    Close();
    return S_OK;
  }
  // Shared by done() and the time limit. It only raises the window's close flag, so the script
  // call or timer callback that led here can still return normally.
  void Close() {
    if (htmlui::HostWindowData* data = htmlui::GetHostWindowData(hostWindow)) *data->closeFlag = 1;
  }
  // Copies the path while holding the lock, so the caller's string stays valid after the guard is
  // gone.
  std::string PackagePath() const {
    base::MutexLock guard(lock);
    return packagePath;
  }

  std::string report;
};

TEST(InstallerWorkersInAPage, ThePagesFunctionReceivesTheDownloadsCode) {
  ScratchFolder scratch;
  ScopedEnv tmpdir("TMPDIR", scratch.path().c_str());
  std::string package(200 * 1024, '\0');
  // The fixed seed gives the same 204800 bytes on every run.
  std::mt19937 generator(11);
  for (char& byte : package) byte = static_cast<char>(generator());
  std::filesystem::create_directories(scratch / "served");
  WriteTextFile(scratch / "served/product.bin", package);
  StubServerOptions options;
  options.root = scratch / "served";
  StubServerProcess server(options);

  ScratchFolder pages;
  // The report carries the code's script type and the call count, so a code passed as a string
  // would read "code 0 string calls 1" and fail the comparison below.
  WriteTextFile(pages / "download.html",
                "<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>\n"
                "var calls = 0;\n"
                "window.external.download('" +
                    server.Url("/product.bin") +
                    "', function (code) {\n"
                    "  calls++;\n"
                    "  window.external.done('code ' + code + ' ' + typeof code + ' calls ' + calls);\n"
                    "});\n"
                    "</script></body></html>");

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  logging::FileLogger log;
  app::AppContext context("product", "1.0");
  auto* installer = new PageInstaller(&context, nullptr, &log);
  bool late = false;
  // A capture-less lambda is needed for GLib's C callback, so its state travels through this
  // struct, which must outlive the timer.
  struct Limit {
    PageInstaller* installer;
    bool* late;
  } limit{installer, &late};
  const guint timer = g_timeout_add_seconds(
      60,
      [](gpointer p) {
        auto* limit = static_cast<Limit*>(p);
        *limit->late = true;
        limit->installer->Close();
        return G_SOURCE_REMOVE;
      },
      &limit);
  EXPECT_TRUE(htmlui::RunHostWindow((pages / "download.html").c_str(), installer));
  // A timer that fired has already removed itself by returning G_SOURCE_REMOVE, so its id is no
  // longer valid here.
  if (!late) g_source_remove(timer);
  CoUninitialize();
  // The checks below read what the download left behind, so they come after its worker has ended.
  installer->WaitForWorkers();

  EXPECT_FALSE(late) << "the page's function was never called";
  EXPECT_EQ(installer->report, "code 0 number calls 1");
  EXPECT_EQ(ReadTextFile(installer->PackagePath()), package);
  EXPECT_EQ(context.GetProperty("downloadCurrent"), std::to_string(package.size()));
  EXPECT_NE(ReadTextFile(log.logPath()).find("callJscallback return 0."), std::string::npos);
  // Comes last because the checks above still read the report and path from the object.
  installer->Release();
}

}  // namespace
}  // namespace installer
