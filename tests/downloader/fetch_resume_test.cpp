// stubtool fetch killed with SIGKILL in the middle of a download, then run
// again: the second run completes the file and asks only for the part that
// the first did not write.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include "package_fixture.h"

namespace {

using namespace engine_testing;

constexpr std::size_t kPackageSize = 8 * kMiB + 1000;

pid_t StartFetch(const std::string& url, const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    dup2(devNull, STDERR_FILENO);
    execl(STUBTOOL_PATH, STUBTOOL_PATH, "fetch", url.c_str(), path.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

std::int64_t AllocatedBytes(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<std::int64_t>(info.st_blocks) * 512 : 0;
}

// Waits, through the folder's change events, until at least `bytes` of the
// file have been written (the file is sized up front, so its length says
// nothing; its allocated blocks do).
bool WaitForWritten(const std::string& folder, const std::string& path, std::int64_t bytes) {
  const int watch = inotify_init1(IN_CLOEXEC);
  inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY);
  bool reached = false;
  for (int events = 0; events < 100000 && !(reached = AllocatedBytes(path) >= bytes); ++events) {
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 10000) <= 0) break;
    char drained[4096];
    if (read(watch, drained, sizeof drained) <= 0) break;
  }
  close(watch);
  return reached;
}

class FetchResumeTest : public ServedPackages {};

TEST_F(FetchResumeTest, ASecondRunAfterSigkillFetchesOnlyTheMissingRange) {
  const std::string package = AddPackage("pkg.bin", kPackageSize);
  Serve({"/pkg.bin,rate=2000000,times=1"});
  const std::string target = local_ / "pkg.bin";

  const pid_t first = StartFetch(Url("/pkg.bin"), target);
  const bool wrote = WaitForWritten(local_.path(), target, 3 * kMiB);
  const std::int64_t writtenAtKill = AllocatedBytes(target);
  kill(first, SIGKILL);
  int status = 0;
  waitpid(first, &status, 0);
  ASSERT_TRUE(wrote);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_LT(writtenAtKill, static_cast<std::int64_t>(kPackageSize));

  const pid_t second = StartFetch(Url("/pkg.bin"), target);
  waitpid(second, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(testing_support::ReadTextFile(target) == package);

  // The killed transfer is logged only when the server's next write to it
  // fails, which may come after the whole second run: wait for both meta and
  // both package requests, and tell the package requests apart by range.
  std::vector<testing_support::ServedRequest> packageRequests;
  for (const auto& request : server().WaitForServedRequests(4)) {
    if (request.target == "/pkg.bin") packageRequests.push_back(request);
  }
  ASSERT_EQ(packageRequests.size(), 2u);
  const std::string wholeRange = "bytes=0-" + std::to_string(kPackageSize - 1);
  const bool firstIsWhole = packageRequests[0].range == wholeRange;
  const auto& killed = firstIsWhole ? packageRequests[0] : packageRequests[1];
  const auto& resumed = firstIsWhole ? packageRequests[1] : packageRequests[0];
  EXPECT_EQ(killed.range, wholeRange);
  EXPECT_NE(killed.end, "complete");
  ASSERT_EQ(resumed.range.rfind("bytes=", 0), 0u) << resumed.range;
  const std::int64_t start = std::stoll(resumed.range.substr(6));
  EXPECT_EQ(start % kMiB, 0);
  EXPECT_GE(start, writtenAtKill / kMiB * kMiB);
  EXPECT_EQ(resumed.status, 206);
  EXPECT_EQ(resumed.bytes, static_cast<std::int64_t>(kPackageSize) - start);
  EXPECT_EQ(resumed.end, "complete");
}

}  // namespace
