// The installer's own reporter (src/analytics, unchanged) sending a run's
// reports, its log archive and a crash dump to the service over loopback,
// on the port the build gives the reporter (a network namespace of the
// process's own lets the service take port 80), and the rows they leave on
// each database.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "analytics/analytics.h"
#include "analytics/report_transport.h"
#include "app/app_context.h"
#include "env/machine_id.h"
#include "service_process.h"
#include "support/network_namespace.h"
#include "support/scratch_folder.h"
#include "sys/minidump_writer.h"
#include "sys/unique_fd.h"
#include "test_storage.h"

namespace service_testing {
namespace {

using testing_support::ScratchFolder;
using testing_support::WriteTextFile;

auto* const kNamespace = testing::AddGlobalTestEnvironment(new testing_support::OwnNetworkNamespace);

// A real dump, as the crash helper writes one: of a child that waits in
// pause(), so that its instruction pointer lies in the C library.
std::string WriteDumpOfAChild(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  usleep(100 * 1000);  // into pause()
  sys::CrashDescription crash;
  crash.pid = child;
  crash.thread = child;
  crash.signal = SIGSEGV;
  crash.code = SEGV_MAPERR;
  const sys::UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  const sys::Result<void> written = sys::WriteMinidump(crash, file.Get());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return written.ok() ? std::string() : "WriteMinidump failed: errno " + std::to_string(written.error());
}

class InstallerReporter : public testing::TestWithParam<StorageKind> {
 protected:
  TestStorage storage_{GetParam()};
};

TEST_P(InstallerReporter, ARunThatFailedAndCrashedLeavesItsReportsItsLogsAndItsDump) {
  std::vector<std::string> arguments = storage_.ServiceArguments();
  arguments.insert(arguments.end(), {"--listen", "127.0.0.1:" + std::to_string(analytics::ReportPort())});
  ServiceProcess service(arguments);
  ASSERT_EQ(analytics::ReportScheme(), "http") << "this test speaks plain http to the service";

  ScratchFolder folder;
  app::AppContext context("OXR", "1.0.55.1");
  context.requestToken = "0f8fad5b-d9cb-469f-a165-70867728950e";
  context.machineId = "P-AB12CD34-EF56-AB78-CD90-EF12AB34CD56";
  analytics::Analytics reporter(&context, nullptr, "127.0.0.1");
  EXPECT_TRUE(reporter.SendStartReport());
  context.status = pagecodes::FinalStatus::kError;
  context.wrapperError = 4;
  context.msiError = 1603;
  EXPECT_TRUE(reporter.SendFinalReport());
  WriteTextFile(folder / "setup.log", "MSI (s) Product: Ostrel -- Installation failed.\n");
  WriteTextFile(folder / "dlm.log", "INFO setup ended with 1603\n");
  reporter.AddLogFile(folder / "setup.log");
  reporter.AddLogFile(folder / "dlm.log");
  reporter.UploadErrorReport();
  ASSERT_EQ(WriteDumpOfAChild(folder / "dlm.dmp"), "");
  EXPECT_TRUE(analytics::UploadCrashDump(folder / "dlm.dmp", "127.0.0.1"));

  const auto reports = storage_.Rows(
      "SELECT status, wrapper_error, msi_error, request_token, machine_id FROM reports ORDER BY id");
  const std::vector<service::Row> expectedReports = {
      {"started", "0", "0", context.requestToken, context.machineId},
      {"error occurred", "4", "1603", context.requestToken, context.machineId},
  };
  EXPECT_EQ(reports, expectedReports);
  const auto uploads = storage_.Rows("SELECT kind, token, machine_id, build_id FROM uploads ORDER BY id");
  ASSERT_EQ(uploads.size(), 2u) << service.Log();
  EXPECT_EQ(uploads[0], (service::Row{"log", context.requestToken, context.machineId, std::nullopt}));
  EXPECT_EQ(uploads[1][0], "minidump");
  EXPECT_EQ(uploads[1][1], "");
  EXPECT_EQ(uploads[1][2], env::GetMachineId());
  // The C library's build id, by which its debug files are found.
  ASSERT_TRUE(uploads[1][3]);
  EXPECT_EQ(uploads[1][3]->size(), 40u) << *uploads[1][3];
  EXPECT_EQ(storage_.Value("SELECT count(*) FROM refusals"), "0");
}

INSTANTIATE_TEST_SUITE_P(Storage, InstallerReporter, testing::Values(StorageKind::kSqlite, StorageKind::kPostgres),
                         StorageName);

}  // namespace
}  // namespace service_testing
