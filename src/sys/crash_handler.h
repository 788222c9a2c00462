// The process's last act when it faults. A fatal signal on any thread is
// caught, on an alternate stack where the thread has one (so that a stack
// overflow is caught too); the handler does only async-signal-safe things:
// it starts our own executable again as a helper (crash_dump_helper.h),
// which reads this process from outside, writes the dump into the folder
// prepared at installation and passes it on; then the process ends with
// kCrashExitStatus instead of dying of the signal, so that the system makes
// no core file and shows no crash report, and whoever waits for us (the
// launcher) carries on as after any other end.
#pragma once

#include <cstddef>
#include <memory>

#include "sys/result.h"

namespace sys {

// How a process whose crash was handled ends. Also when the helper could not
// be started or wrote no dump: the signal is never passed on.
constexpr int kCrashExitStatus = 70;

// An alternate signal stack for the calling thread while the object lives,
// with a guard page below it. Does nothing when the thread has one already.
// Threads do not inherit one, so every thread that may crash makes its own.
class AlternateSignalStack {
 public:
  AlternateSignalStack();
  ~AlternateSignalStack();
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

 private:
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
};

// The installed filter. Its destructor, on the thread that installed it,
// puts back the handlers that were there before and removes the dump folder,
// which no crash used.
class CrashFilter {
 public:
  ~CrashFilter();
  CrashFilter(const CrashFilter&) = delete;
  CrashFilter& operator=(const CrashFilter&) = delete;

 private:
  friend Result<std::unique_ptr<CrashFilter>> InstallCrashFilter();
  CrashFilter() = default;

  AlternateSignalStack mainStack_;
};

// Makes the dump's private folder (CreatePrivateFolder), prepares the
// helper's command line and installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT and SIGSYS, with an alternate stack for the calling thread. The
// folder's errno when none could be made, EBUSY while another filter is
// installed; never null when ok. Call it on the main thread before other
// threads start.
Result<std::unique_ptr<CrashFilter>> InstallCrashFilter();

}  // namespace sys
