// A program that crashes as the installer does: the installer's own crash
// filter catches the fault, its helper writes the minidump, and the dump
// goes to the reporting service through the installer's own transport (an
// empty token, as the installer's dump upload sends). For the dashboard's
// tests, which build it as the release installer is built (stripped, its
// debug file kept apart by build id).
//
//   DASHBOARD_TEST_REPORT_HOST  the service's host (port 80); unset: not sent
//   DASHBOARD_TEST_DUMP_COPY    a path the dump is copied to; unset: no copy
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "analytics/report_transport.h"
#include "sys/crash_dump_helper.h"
#include "sys/crash_handler.h"

namespace {

constexpr char kMachineId[] = "P-DA5B0A4D-0000-4000-8000-00000000C4A5";

void HandTheDumpOn(const std::string& dumpPath) {
  if (const char* copy = std::getenv("DASHBOARD_TEST_DUMP_COPY")) std::filesystem::copy_file(dumpPath, copy);
  if (const char* host = std::getenv("DASHBOARD_TEST_REPORT_HOST")) analytics::UploadFile(host, dumpPath, "", kMachineId);
}

// Volatile, so that the compiler does not see the null write coming.
int* volatile gNowhere = nullptr;

__attribute__((noinline, no_sanitize("undefined"))) void DashboardTestWritesThroughNull() {
  *gNowhere = 7;
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void DashboardTestCrashingWorker() {
  DashboardTestWritesThroughNull();
  asm volatile("" ::: "memory");
}

}  // namespace

int main(int argc, char** argv) {
  sys::SetCrashDumpUploader(HandTheDumpOn);
  if (sys::MaybeRunCrashDumpHelper(argc, argv)) return 0;
  const auto filter = sys::InstallCrashFilter();
  if (!filter.ok()) return 2;
  std::thread(DashboardTestCrashingWorker).join();
  return 3;
}
