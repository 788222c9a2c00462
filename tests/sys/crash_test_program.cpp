// A program that installs the crash filter and then crashes as its argument
// says, for the crash filter's tests. Its dump goes to the uploader below,
// which copies it to $CRASH_TEST_DUMP_COPY and writes the path it was given
// to $CRASH_TEST_DUMP_COPY.path. Before the crash it prints the number of
// its threads, and then waits for nothing but the crash.
//
//   worker    a null write in a std::thread, while other threads wait
//   overflow  endless recursion in a thread with an alternate signal stack
//   wait      the main thread waits, to be killed with SIGSEGV from outside
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sys/crash_dump_helper.h"
#include "sys/crash_handler.h"

namespace {

constexpr int kWaitingThreads = 3;

std::mutex gMutex;
std::condition_variable gWake;
bool gGo = false;

void CopyDumpForTheTest(const std::string& dumpPath) {
  const char* copy = std::getenv("CRASH_TEST_DUMP_COPY");
  if (!copy) return;
  std::filesystem::copy_file(dumpPath, copy);
  std::ofstream(std::string(copy) + ".path") << dumpPath;
}

int CountThreads() {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = dir ? readdir(dir) : nullptr)
    if (entry->d_name[0] != '.') ++count;
  if (dir) closedir(dir);
  return count;
}

void AnnounceThreads() {
  std::printf("threads %d\n", CountThreads());
  std::fflush(stdout);
}

void WaitForGo() {
  std::unique_lock<std::mutex> lock(gMutex);
  gWake.wait(lock, [] { return gGo; });
}

// Volatile, so that the compiler neither sees the null write nor the end of
// the recursion coming.
int* volatile gNowhere = nullptr;
volatile bool gDeeper = true;

// The sanitizer builds would report the write themselves instead of faulting.
__attribute__((noinline, no_sanitize("undefined"))) void CrashTestWritesThroughNull() {
  *gNowhere = 42;
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void CrashTestWorkerBody() {
  WaitForGo();
  CrashTestWritesThroughNull();
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) int CrashTestRecursesForever(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  return (gDeeper ? CrashTestRecursesForever(depth + 1) : 0) + frame[0];
}

__attribute__((noinline)) void CrashTestOverflowBody() {
  sys::AlternateSignalStack signalStack;
  WaitForGo();
  std::printf("%d\n", CrashTestRecursesForever(0));
}

__attribute__((noinline)) void CrashTestMainThreadWaitsForKill() {
  AnnounceThreads();
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  sys::SetCrashDumpUploader(CopyDumpForTheTest);
  if (sys::MaybeRunCrashDumpHelper(argc, argv)) return 0;
  const std::unique_ptr<sys::CrashFilter> filter = sys::InstallCrashFilter().value_or(nullptr);
  if (!filter || argc != 2) return 2;
  const std::string mode = argv[1];

  // A SIGSEGV sent to the process goes to any one thread that does not block
  // it, and a thread still starting up unblocks its signals only then: the
  // waiting threads are made with it blocked, so that only the main thread
  // can take the one that "wait" is sent.
  sigset_t segv, before;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  pthread_sigmask(SIG_BLOCK, &segv, &before);
  std::vector<std::thread> waiting;
  for (int k = 0; k < kWaitingThreads; ++k)
    waiting.emplace_back([] {
      for (;;) pause();
    });
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (mode == "wait") CrashTestMainThreadWaitsForKill();
  std::thread crasher;
  if (mode == "worker")
    crasher = std::thread(CrashTestWorkerBody);
  else if (mode == "overflow")
    crasher = std::thread(CrashTestOverflowBody);
  else
    return 2;
  AnnounceThreads();
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gGo = true;
  }
  gWake.notify_all();
  crasher.join();
  return 3;
}
