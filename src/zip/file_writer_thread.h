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
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
  void Run();
  // Writes one piece and adds it to the checksum; called with `lock` held,
  // which it lets go meanwhile.
  void WritePiece(const Piece& piece, std::unique_lock<std::mutex>& lock);

  const std::size_t bufferSize_;
  const std::size_t bufferCount_;
  std::vector<std::unique_ptr<char[]>> storage_;  // guarded by mutex_
  std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_:
  std::vector<char*> free_;
  std::deque<Piece> queue_;
  bool writing_ = false;  // a piece is being written outside the queue
  bool inline_ = false;   // the current file is written by the caller
  bool stopping_ = false;
  int fd_ = -1;
  int errno_ = 0;
  std::uint32_t crc_ = 0;  // updated by the writing thread outside the lock, read after Finish's wait
  std::atomic<bool> failed_{false};
  std::thread thread_;  // started by the first Start that needs it
};

}  // namespace zip
