// Writes another process as a minidump, the crash-dump format that Windows
// debuggers read and that lldb reads for Linux processes too: system
// information, every thread with its registers and stack memory, the loaded
// ELF modules with their build ids, the exception record and the Linux
// streams for the process status and its memory map.
//
// The process is read from outside (ptrace and /proc), so its own state,
// heap and locks included, may be as broken as a crash leaves them. Runs in
// an ordinary process of its own: it allocates, reads files and may block.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "sys/result.h"

namespace sys {

// What the crashed process knows about its crash and hands to the writer.
struct CrashDescription {
  pid_t pid = 0;
  // The thread that received the signal.
  pid_t thread = 0;
  int signal = 0;
  // siginfo's si_code and si_addr.
  int code = 0;
  std::uint64_t address = 0;
  // Address, in the crashed process, of the ucontext_t its handler received:
  // the registers at the fault, where ptrace would only show the handler.
  // 0 when there is none; the thread's current registers are used then.
  std::uint64_t context = 0;
};

// Stops every thread of `crash.pid` (the caller must be allowed to ptrace
// it), writes the dump to `fd` from offset 0 and lets the threads go again.
// The errno of the read of the process or of the write that failed (ENOSYS
// on a machine whose registers are not written yet); the file's content is
// then of no use.
Result<void> WriteMinidump(const CrashDescription& crash, int fd);

}  // namespace sys
