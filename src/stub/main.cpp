// The program's entry: the installer's whole run in the order its parts
// depend on each other. The launcher role (no "run=1") only copies the
// program away and waits; the copy is the installer, which claims the
// single-instance name, builds the long-lived objects, runs the window and
// tears everything down again in an order where every object still has
// what it uses: the workers are joined before the script object goes, and
// the context and the log outlive both.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analytics/analytics.h"
#include "analytics/entry_report_host.h"
#include "analytics/report_transport.h"
#include "app/app_context.h"
#include "app/command_line.h"
#include "app/context_log.h"
#include "app/relaunch_guard.h"
#include "app/ui_package.h"
#include "com/com_ptr.h"
#include "htmlui/webext_module.h"
#include "installer/html_external.h"
#include "log/file_logger.h"
#include "pagecodes/final_status.h"
#include "product/ostrel_operations.h"
#include "product/product_names.h"
#include "rootside/root_setup.h"
#include "stub/instance_activation.h"
#include "stub/run_user_interface.h"
#include "sys/crash_dump_helper.h"
#include "sys/crash_handler.h"
#include "sys/single_instance.h"

namespace {


// The page set's pages load the web-process module from beside them; the
// program carries it, so that it stays one file.
void WriteWebPageModule(const app::UiPackage& package, logging::FileLogger& log) {
  if (!package.unpacked()) return;
  const std::string moduleFolder = htmlui::WriteWebExtensionModule(package.folder());
  if (moduleFolder.empty()) {
    log.Error("Writing the web page module failed.");
  } else {
    log.Debug("Web page module written: %s (%zu bytes)", moduleFolder.c_str(),
              htmlui::WebExtensionModuleBytes().size());
  }
}

// The installer role's long-lived objects. Built in the order of the members'
// use, torn down by TearDown in the order that keeps each one's users alive,
// which is not the reverse of building: the name is taken before anything
// else and let go right after the script object.
class Installer {
 public:
  // False: another instance of this user runs and has been asked to show
  // itself; nothing else was built.
  bool ClaimInstance() {
    instanceSocket_.emplace(product::kInstanceName);
    if (instanceSocket_->alreadyExists()) {
      // Nothing more to do when the holder does not answer: it is there.
      static_cast<void>(sys::AskHolderToActivate(product::kInstanceName));
      return false;
    }
    activation_.emplace(*instanceSocket_);
    return true;
  }

  void Build(const std::string& reportingHost) {
    log_.emplace();
    context_.emplace(product::kProProductId, app::kDlmVersion);
    analytics_.emplace(&*context_, &*log_, reportingHost);
    scriptObject_.Attach(
        new installer::HtmlExternal(&*context_, &*analytics_, &*log_, std::make_unique<product::OstrelOperations>()));
    package_.emplace(*log_);
    WriteWebPageModule(*package_, *log_);
    pageLanguages_ = package_->ReadLanguageList();
    for (const std::string& code : pageLanguages_) log_->Debug("Page set language: %s", code.c_str());
    context_->SetInstallLanguage(app::ChooseLanguage(pageLanguages_, app::kSupportedLanguages));
    app::LogRunContext(*log_, *context_);
  }

  void Run() { stub::RunUserInterface(*package_, scriptObject_.Get(), *context_, *analytics_, *log_); }

  void TearDown() {
    // Its workers were joined by the UI step; this is normally the last
    // reference, and the object deletes its folders.
    scriptObject_.Reset();
    activation_.reset();
    instanceSocket_.reset();
    pageLanguages_.clear();
    package_.reset();
    analytics_.reset();
    context_.reset();
    log_.reset();
  }

 private:
  std::optional<sys::SingleInstanceSocket> instanceSocket_;
  std::optional<stub::InstanceActivation> activation_;
  std::optional<logging::FileLogger> log_;
  std::optional<app::AppContext> context_;
  std::optional<analytics::Analytics> analytics_;
  com::ComPtr<installer::HtmlExternal> scriptObject_;
  std::optional<app::UiPackage> package_;
  std::vector<std::string> pageLanguages_;
};

}  // namespace

int main(int argc, char** argv) {
  // Started again through pkexec to run setup as root: that role uses
  // nothing of the installer's run.
  if (int status = 0; rootside::MaybeRunRootSetup(argc, argv, status)) return status;
  const std::string reportingHost = analytics::EntryReportHost();
  // A crashed installer starts the program again as its dump's writer,
  // which sends the dump and ends; it is neither launcher nor installer.
  sys::SetCrashDumpUploader(
      [reportingHost](const std::string& dumpPath) { analytics::UploadCrashDump(dumpPath, reportingHost); });
  if (sys::MaybeRunCrashDumpHelper(argc, argv)) return 0;

  app::SetProcessArguments(argc, argv);
  if (!app::RelaunchGuard()) return 0;
  // Holds every private folder of the run, the crash filter's among them,
  // so it outlives them all; the launcher still removes it after a crash.
  const std::unique_ptr<sys::RunFolder> runFolder = app::TakeInstallerRunFolder();
  // Outlives everything else, so that a fault during tear-down is caught too.
  // Without one the run goes on, and a crash ends it as the system ends any.
  const std::unique_ptr<sys::CrashFilter> crashFilter = sys::InstallCrashFilter().value_or(nullptr);

  Installer installer;
  if (!installer.ClaimInstance()) return 0;
  installer.Build(reportingHost);
  installer.Run();
  installer.TearDown();
  return 0;
}
