// stubshow [--product] PAGE [ARGUMENT...]: shows PAGE (a file of a page
// folder) in the host window with the installer's script object as
// window.external, as the installer would, until the page or the user closes
// the window; then prints what the page left in the run's record. With
// --product the object is the product's (its table, download with the
// engine into the edition's folder, extract, setup and regApps), for the
// product id the program itself runs with. The ARGUMENTs stand for the
// installer's own command line (shortcut=PATH, passthro="..."), which the
// launcher and the install call read. The run's log is kept where
// STUB_KEEP_LOG names, as for the installer.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "app/command_line.h"
#include "com/apartment.h"
#include "htmlui/host_window.h"
#include "installer/html_external.h"
#include "log/file_logger.h"
#include "pagecodes/final_status.h"
#include "product/ostrel_operations.h"
#include "sys/run_folder.h"

// A tool of its own, apart from stubtool: it is the only one that needs the
// window and web libraries.
int main(int argc, char** argv) {
  int first = 1;
  const bool product = argc > 1 && std::string(argv[1]) == "--product";
  if (product) ++first;
  if (argc <= first) {
    std::fprintf(stderr, "usage: stubshow [--product] PAGE [ARGUMENT...]\n");
    return 2;
  }
  char* resolved = realpath(argv[first], nullptr);
  if (!resolved) {
    std::perror("stubshow: page");
    return 1;
  }
  const std::string page = resolved;
  std::free(resolved);

  // The installer's own command line: the tool's name, then the arguments
  // after the page.
  std::vector<const char*> elements{"stubshow"};
  for (int k = first + 1; k < argc; ++k) elements.push_back(argv[k]);
  app::SetProcessArguments(static_cast<int>(elements.size()), elements.data());

  // As the installer's: what a killed stubshow leaves, the next run removes.
  // Without one the pages still show; their files then go to $TMPDIR.
  const sys::Result<std::unique_ptr<sys::RunFolder>> runFolder = sys::RunFolder::Create();
  logging::FileLogger log;
  app::AppContext context(product ? product::kProProductId : "", "");
  if (com::CoInitializeEx(nullptr, com::COINIT_APARTMENTTHREADED) != com::S_OK || !htmlui::RegisterHostWindowClass()) {
    std::fprintf(stderr, "stubshow: no display to show the page on\n");
    return 1;
  }
  auto* object = product ? new installer::HtmlExternal(&context, nullptr, &log,
                                                                 std::make_unique<product::OstrelOperations>())
                         : new installer::HtmlExternal(&context, nullptr, &log);
  const bool shown = htmlui::RunHostWindow(page.c_str(), object);
  // Workers still calling the page get RPC_E_DISCONNECTED from here on, so
  // waiting for them cannot deadlock.
  com::CoUninitialize();
  object->WaitForWorkers();
  object->Release();
  if (!shown) {
    std::fprintf(stderr, "stubshow: the page could not be shown\n");
    return 1;
  }
  std::printf("status %d, channel \"%s\", wrapperError %d, msiError %d\n", PageCode(context.status),
              context.channelId.c_str(), context.wrapperError, context.msiError);
  if (product) std::printf("productVersion \"%s\"\n", context.productVersion.c_str());
  for (const auto& [name, value] : context.properties) std::printf("property %s: %s\n", name.c_str(), value.c_str());
  return 0;
}
