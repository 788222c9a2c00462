/*
 * Writes the recorded command line, what its readers make of it, and then the context's fields to
 * the log at debug level. It changes neither source and takes no lock, so nothing may write to the
 * context meanwhile.
 */
#include "app/context_log.h"

#include <cinttypes>

#include "app/command_line.h"
#include "env/language_table.h"
#include "pagecodes/final_status.h"

namespace app {

void LogRunContext(logging::FileLogger& log, const AppContext& context) {
  const auto arguments = GetArguments();
  log.Debug("Command line: %s", GetCommandLine().c_str());
  // Argument 0 is the program name as split from the line.
  for (std::size_t k = 0; k < arguments.size(); ++k) log.Debug("Argument %zu: %s", k, arguments[k].c_str());
  std::string stubPath;
  // The result is ignored on purpose: with no shortcut the path is logged empty, while the folder
  // below falls back to the executable's.
  GetShortcutArgument(stubPath);
  log.Debug("Stub path: %s", stubPath.c_str());
  log.Debug("Stub folder: %s", GetStubFolder().c_str());

  log.Debug("requestToken: %s", context.requestToken.c_str());
  log.Debug("country: %s", context.country.c_str());
  log.Debug("productId: %s", context.productId.c_str());
  log.Debug("productVersion: %s", context.productVersion.c_str());
  log.Debug("channelId: %s", context.channelId.c_str());
  log.Debug("serialKey: %s", context.serialKey.c_str());
  log.Debug("installLanguage: %" PRId32 " (%s)", context.installLanguage,
            env::LanguageName(context.installLanguage).c_str());
  // PageCode is found through the namespace of its argument's type, hence no qualifier.
  log.Debug("status: %" PRId32, PageCode(context.status));
  log.Debug("wrapperError: %" PRId32, context.wrapperError);
  log.Debug("msiError: %" PRId32, context.msiError);
  log.Debug("OS: %s", context.OS.c_str());
  log.Debug("language: %" PRId32 " (%s)", context.language, env::LanguageName(context.language).c_str());
  log.Debug("architecture: %s", context.architecture.c_str());
  log.Debug("defaultBrowser: %s", context.defaultBrowser.c_str());
  log.Debug("dlmVersion: %s", context.dlmVersion.c_str());
  log.Debug("machineId: %s", context.machineId.c_str());
  log.Debug("passthroughParameters: %s", context.passthroughParameters.c_str());
  // Lines come in the map's UTF-16 order; a name that was only ever read appears with an empty
  // value.
  for (const auto& [name, value] : context.properties) log.Debug("Property %s: %s", name.c_str(), value.c_str());
}

}  // namespace app
