// The program's entry. For now the installer role builds the run's record,
// unpacks its page set, puts the web-process module beside the pages (the
// program carries it, so that it stays one file) and writes what it did to
// the log; the window comes later.
#include <cinttypes>

#include "app/app_context.h"
#include "app/command_line.h"
#include "app/relaunch_guard.h"
#include "app/ui_package.h"
#include "env/language_table.h"
#include "htmlui/webext_module.h"
#include "log/file_logger.h"

namespace {

constexpr char kProductId[] = "OXR";
constexpr char kDlmVersion[] = "1.0.55.1";

void LogContext(logging::FileLogger& log, app::AppContext& context) {
  const auto arguments = app::GetArguments();
  log.Debug("Command line: %s", app::GetCommandLine().c_str());
  for (std::size_t k = 0; k < arguments.size(); ++k) log.Debug("Argument %zu: %s", k, arguments[k].c_str());
  std::string stubPath;
  app::GetShortcutArgument(stubPath);
  log.Debug("Stub path: %s", stubPath.c_str());
  log.Debug("Stub folder: %s", app::GetStubFolder().c_str());

  log.Debug("requestToken: %s", context.requestToken.c_str());
  log.Debug("country: %s", context.country.c_str());
  log.Debug("productId: %s", context.productId.c_str());
  log.Debug("productVersion: %s", context.productVersion.c_str());
  log.Debug("channelId: %s", context.channelId.c_str());
  log.Debug("serialKey: %s", context.serialKey.c_str());
  log.Debug("installLanguage: %" PRId32 " (%s)", context.installLanguage,
            env::LanguageName(context.installLanguage).c_str());
  log.Debug("status: %" PRId32, context.status);
  log.Debug("wrapperError: %" PRId32, context.wrapperError);
  log.Debug("msiError: %" PRId32, context.msiError);
  log.Debug("OS: %s", context.OS.c_str());
  log.Debug("language: %" PRId32 " (%s)", context.language, env::LanguageName(context.language).c_str());
  log.Debug("architecture: %s", context.architecture.c_str());
  log.Debug("defaultBrowser: %s", context.defaultBrowser.c_str());
  log.Debug("dlmVersion: %s", context.dlmVersion.c_str());
  log.Debug("machineId: %s", context.machineId.c_str());
  log.Debug("passthroughParameters: %s", context.passthroughParameters.c_str());
  for (const auto& [name, value] : context.properties) log.Debug("Property %s: %s", name.c_str(), value.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  app::SetProcessArguments(argc, argv);
  if (!app::RelaunchGuard()) return 0;

  logging::FileLogger log;
  app::AppContext context(kProductId, kDlmVersion);
  // Declared last so that it goes first: the page folder is removed before
  // the context and the log.
  app::UiPackage package(log);
  if (package.unpacked()) {
    const std::string moduleFolder = htmlui::WriteWebExtensionModule(package.folder());
    if (moduleFolder.empty()) {
      log.Error("Writing the web page module failed.");
    } else {
      log.Debug("Web page module written: %s (%zu bytes)", moduleFolder.c_str(),
                htmlui::WebExtensionModuleBytes().size());
    }
  }
  const std::vector<std::string> pageLanguages = package.ReadLanguageList();
  for (const std::string& code : pageLanguages) log.Debug("Page set language: %s", code.c_str());
  context.SetInstallLanguage(app::ChooseLanguage(pageLanguages, app::kSupportedLanguages));
  LogContext(log, context);
  return 0;
}
