// Writes an output file and its CRC-32 on a thread of its own, so that
// writing and checksumming one piece overlaps inflating the next: the caller
// fills a free buffer, submits it, and takes the next one while the thread
// works. Buffers are written in the order they were submitted, each whole
// (resuming after short writes).
//
// One caller thread drives it (Start, Acquire, Submit, Finish); the writing
// thread lives as long as the object. Memory is fixed: a few buffers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "base/thread_annotations.h"

namespace zip {

class FileWriterThread {
 public:
  FileWriterThread(std::size_t bufferSize, std::size_t bufferCount);
  // Waits for queued writes, then ends the thread.
  ~FileWriterThread();
  FileWriterThread(const FileWriterThread&) = delete;
  FileWriterThread& operator=(const FileWriterThread&) = delete;

  // Writes go to `fd` from now on; it must stay open until Finish returns.
  // A file expected to fit in one buffer is written on the caller's thread
  // as each buffer is submitted: there is nothing to overlap, and the thread
  // is only started for the first file that needs it.
  void Start(int fd, std::uint64_t expectedSize);
  // A free buffer of bufferSize() bytes, waiting while all are queued.
  char* Acquire();
  std::size_t bufferSize() const { return bufferSize_; }
  // Queues `size` bytes of an acquired buffer. After a failed write, later
  // buffers are dropped unwritten.
  void Submit(char* buffer, std::size_t size);
  // True once a write to the current file failed (checked without waiting).
  bool failed() const { return failed_.load(std::memory_order_relaxed); }
  // Waits until every queued buffer is written or dropped. True when all
  // were written, with `crc` the CRC-32 of what the file received since
  // Start; otherwise `errnoValue` is the failed write's errno.
  bool Finish(int& errnoValue, std::uint32_t& crc);

 private:
  struct Piece {
    char* buffer;
    std::size_t size;
  };
  void Run() EXCLUDES(mutex_);
  // Writes one piece and adds it to the checksum; called with mutex_ held,
  // which it lets go meanwhile.
  void WritePiece(const Piece& piece) REQUIRES(mutex_);

  const std::size_t bufferSize_;
  const std::size_t bufferCount_;
  base::Mutex mutex_;
  base::ConditionVariable changed_;
  std::vector<std::unique_ptr<char[]>> storage_ GUARDED_BY(mutex_);
  std::vector<char*> free_ GUARDED_BY(mutex_);
  std::deque<Piece> queue_ GUARDED_BY(mutex_);
  bool writing_ GUARDED_BY(mutex_) = false;  // a piece is being written outside the queue
  bool inline_ GUARDED_BY(mutex_) = false;   // the current file is written by the caller
  bool stopping_ GUARDED_BY(mutex_) = false;
  int fd_ GUARDED_BY(mutex_) = -1;
  int errno_ GUARDED_BY(mutex_) = 0;
  // The writer works on a copy outside the lock and stores it back under it.
  std::uint32_t crc_ GUARDED_BY(mutex_) = 0;
  // Also read without the lock (failed()): a hint, which Finish confirms under it.
  std::atomic<bool> failed_{false};
  std::thread thread_ GUARDED_BY(mutex_);  // started by the first Start that needs it
};

}  // namespace zip
