// The service's one thread that reads uploaded minidumps: it finds each dump
// that has not been read yet (uploads of kind 'minidump' whose crash_frame
// and backtrace are both NULL), has lldb read it (dump_symbolizer.h) and
// stores what it found:
//
//   read:        crash_frame = the innermost frame as dumps are grouped by it,
//                backtrace   = the symbols used and the crashed thread's frames
//   unreadable:  crash_frame stays NULL,
//                backtrace   = "lldb could not read this dump: " + lldb's reason
//
// so a dump that cannot be read keeps its row, says why, and is not tried
// again. The dashboard reads the same columns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "dump_symbolizer.h"
#include "service/database.h"

namespace dashboard {

inline constexpr char kUnreadableDumpPrefix[] = "lldb could not read this dump: ";

class DumpReaderThread {
 public:
  // Starts the thread; `database` must outlive the object.
  DumpReaderThread(service::Database& database, SymbolizerSettings settings,
                   std::chrono::milliseconds pollInterval = std::chrono::seconds(2));
  // Stops the thread after the dump it is reading, if any (lldb's time limit
  // bounds the wait).
  ~DumpReaderThread();
  DumpReaderThread(const DumpReaderThread&) = delete;
  DumpReaderThread& operator=(const DumpReaderThread&) = delete;

  // Any thread: a dump was stored, look now rather than at the next poll.
  void Wake();

  // The reader's thread, or a test's: reads every dump waiting, oldest
  // first; the number read (readable or not). Stops early when asked to.
  int ReadWaitingDumps();

 private:
  void Run();

  service::Database& database_;
  const SymbolizerSettings settings_;
  const std::chrono::milliseconds pollInterval_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;     // guarded by mutex_
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace dashboard
