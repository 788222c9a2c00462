/*
 * Walks argv once, takes out the dashboard's options with their values and closes the gaps, so the
 * service's own parser sees the rest in its old order. The password is settled after the walk: a
 * file named on the command line wins over the environment variable, and without a password the
 * dashboard stays off.
 */
#include "dashboard_options.h"

#include <charconv>
#include <string_view>

namespace dashboard {

const char* DashboardUsage() {
  return "dashboard (GET /dashboard, HTTP Basic, any user name):\n"
         "  --dashboard-password-file FILE  its password, the file's first line; the file mode 600\n"
         "                                  (or REPORT_SERVICE_DASHBOARD_PASSWORD); none: no dashboard\n"
         "  --debug-folder DIR              a release build's debug folder (B/debug of --target installer),\n"
         "                                  where crash dumps find their program's symbols by build id\n"
         "  --dump-read-limit SECONDS       how long lldb may take for one dump (default 60)\n";
}

bool TakeDashboardOptions(int& argc, char** argv, DashboardOptions& options, std::string& error) {
  std::string passwordFile;
  // Starts at 1 to keep the program's name. With "svc --debug-folder D --port 80", argc 5, the
  // last two move to places 1 and 2 and argc becomes 3.
  int kept = 1;
  for (int k = 1; k < argc; ++k) {
    const std::string_view option = argv[k];
    const bool ours = option == "--dashboard-password-file" || option == "--debug-folder" || option == "--dump-read-limit";
    if (!ours) {
      // `kept` is never ahead of k, so no argument is written over before it is read.
      argv[kept++] = argv[k];
      continue;
    }
    if (k + 1 >= argc) {
      error = std::string(option) + " needs a value";
      return false;
    }
    const std::string value = argv[++k];
    if (option == "--dashboard-password-file") {
      passwordFile = value;
    } else if (option == "--debug-folder") {
      options.settings.debugFolder = value;
    } else {
      int seconds = 0;
      const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // The test of `end` refuses trailing text such as "60s", which from_chars alone would read
      // as 60.
      if (failed != std::errc() || end != value.data() + value.size() || seconds < 1 || seconds > 3600) {
        error = "--dump-read-limit takes a number of seconds from 1 to 3600: " + value;
        return false;
      }
      options.settings.dumpReadLimit = std::chrono::seconds(seconds);
    }
  }
  argc = kept;
  // Keeps the null pointer that ends argv in its place after the shortening.
  argv[argc] = nullptr;

  // Taken whether or not a file is given: the variable never reaches lldb.
  std::string fromEnvironment;
  const bool inEnvironment = TakePasswordFromEnvironment(fromEnvironment);
  if (!passwordFile.empty()) {
    // A file that cannot be used ends the start; the environment's password does not step in for
    // it.
    if (!ReadPasswordFile(passwordFile, options.settings.password, error)) return false;
    options.passwordSource = "the file " + passwordFile;
  } else if (inEnvironment) {
    options.settings.password = std::move(fromEnvironment);
    options.passwordSource = std::string("the environment's ") + kPasswordVariable;
  }
  // An empty password counts as none.
  options.enabled = !options.settings.password.empty();
  return true;
}

}  // namespace dashboard
