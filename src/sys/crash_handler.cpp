#include "sys/crash_handler.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>

#include "sys/crash_dump_helper.h"
#include "sys/run_folder.h"
#include "sys/temp_folders.h"

extern char** environ;

namespace sys {
namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr std::size_t kAlternateStackBytes = 64 * 1024;

// Everything the handler needs is made here at installation, in static
// storage: at the crash, the heap and every lock may be broken.
struct PreparedHelper {
  // The folder in UTF-8 (at most kMaxPath UTF-16 units, so 3 bytes each).
  char folder[3 * kMaxPath + 1];
  // The helper's argument, assembled at the crash from the fixed prefix, the
  // numbers and the folder.
  char argument[sizeof kCrashDumpHelperArgument + 6 * 21 + sizeof folder];
  char program[16];
  char name[16];
  char* argv[3];
  struct sigaction previous[std::size(kFatalSignals)];
};

PreparedHelper gPrepared;
std::atomic<bool> gInstalled{false};
// The first crashing thread takes it; any later one waits for the end.
std::atomic<bool> gCrashing{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Async-signal-safe text building: no formatting functions of the library.
class Text {
 public:
  Text(char* buffer, std::size_t size) : at_(buffer), end_(buffer + size - 1) { *at_ = 0; }

  Text& Add(const char* text) {
    while (*text && at_ < end_) *at_++ = *text++;
    *at_ = 0;
    return *this;
  }
  Text& Number(std::uint64_t value, unsigned base, bool negative = false) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value);
    if (negative && at_ < end_) *at_++ = '-';
    while (n > 0 && at_ < end_) *at_++ = digits[--n];
    *at_ = 0;
    return *this;
  }
  Text& Decimal(std::int64_t value) {
    return Number(value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value), 10, value < 0);
  }
  Text& Hex(std::uint64_t value) { return Number(value, 16); }

 private:
  char* at_;
  char* end_;
};

void WaitForever() {
  for (;;) pause();
}

// Runs on the crashing thread, on its alternate stack when it has one.
void OnFatalSignal(int signal, siginfo_t* info, void* context) {
  // From here on nothing may reach the system's crash handling: not a fault
  // inside this handler (fatal with the signal blocked), not the helper's.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  if (gCrashing.exchange(true)) WaitForever();

  const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
  Text(gPrepared.argument, sizeof gPrepared.argument)
      .Add(kCrashDumpHelperArgument)
      .Decimal(getpid())
      .Add(",")
      .Decimal(tid)
      .Add(",")
      .Decimal(signal)
      .Add(",")
      .Decimal(info ? info->si_code : 0)
      .Add(",")
      .Hex(info ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0)
      .Add(",")
      .Hex(reinterpret_cast<std::uintptr_t>(context))
      .Add(",")
      .Add(gPrepared.folder);

  // The helper must not read us before we allowed it to: it waits for one
  // byte on this pipe, sent once it is our ptracer.
  int go[2];
  if (pipe2(go, O_CLOEXEC) != 0) _exit(kCrashExitStatus);
  // _Fork runs no fork handlers: those take locks a crash may hold.
  const pid_t helper = _Fork();
  if (helper == 0) {
    close(go[1]);
    char byte;
    while (read(go[0], &byte, 1) < 0 && errno == EINTR) {
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int s : kFatalSignals) sigaction(s, &byDefault, nullptr);
    // The handler's mask would outlive execve.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(gPrepared.program, gPrepared.argv, environ);
    _exit(127);
  }
  close(go[0]);
  if (helper > 0) {
    // Without Yama this fails with EINVAL, and ptrace needs no permission.
    prctl(PR_SET_PTRACER, helper, 0, 0, 0);
    while (write(go[1], "g", 1) < 0 && errno == EINTR) {
    }
    close(go[1]);
    int status;
    while (waitpid(helper, &status, __WALL) < 0 && errno == EINTR) {
    }
  }
  _exit(kCrashExitStatus);
}

}  // namespace

AlternateSignalStack::AlternateSignalStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0 || !(current.ss_flags & SS_DISABLE)) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const long systemMinimum = sysconf(_SC_SIGSTKSZ);
  std::size_t size = kAlternateStackBytes + (systemMinimum > 0 ? static_cast<std::size_t>(systemMinimum) : 0);
  size = (size + page - 1) / page * page;
  void* mapping = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  // Stacks grow down: an overflow of the handler meets the guard page.
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(mapping) + page;
  stack.ss_size = size;
  if (mprotect(mapping, page, PROT_NONE) != 0 || sigaltstack(&stack, nullptr) != 0) {
    munmap(mapping, size + page);
    return;
  }
  mapping_ = mapping;
  mappingSize_ = size + page;
}

AlternateSignalStack::~AlternateSignalStack() {
  if (!mapping_) return;
  stack_t off{};
  off.ss_flags = SS_DISABLE;
  sigaltstack(&off, nullptr);
  munmap(mapping_, mappingSize_);
}

Result<std::unique_ptr<CrashFilter>> InstallCrashFilter() {
  if (gInstalled.exchange(true)) return Errno(EBUSY);
  // CreateUniqueFolder keeps to kMaxPath units, so the folder always fits.
  const Result<std::string> made = CreatePrivateFolder();
  if (!made.ok()) {
    gInstalled = false;
    return Errno(made.error());
  }
  const std::string& folder = made.value();
  std::memcpy(gPrepared.folder, folder.c_str(), folder.size() + 1);
  // Our own executable, whatever it is called now.
  std::strcpy(gPrepared.program, "/proc/self/exe");
  std::strcpy(gPrepared.name, "stub-crash-dump");
  gPrepared.argv[0] = gPrepared.name;
  gPrepared.argv[1] = gPrepared.argument;
  gPrepared.argv[2] = nullptr;
  gCrashing = false;

  std::unique_ptr<CrashFilter> filter(new CrashFilter());
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  // A second fatal signal on the crashing thread would re-enter the
  // handler: blocked, the kernel ends the process at once instead.
  for (int s : kFatalSignals) sigaddset(&action.sa_mask, s);
  for (std::size_t k = 0; k < std::size(kFatalSignals); ++k)
    sigaction(kFatalSignals[k], &action, &gPrepared.previous[k]);
  return filter;
}

CrashFilter::~CrashFilter() {
  for (std::size_t k = 0; k < std::size(kFatalSignals); ++k)
    sigaction(kFatalSignals[k], &gPrepared.previous[k], nullptr);
  // Best effort: a folder left behind holds no dump, and inside a run folder
  // it goes with that.
  static_cast<void>(DeleteFolderTree(gPrepared.folder));
  gPrepared.folder[0] = 0;
  gInstalled = false;
}

}  // namespace sys
