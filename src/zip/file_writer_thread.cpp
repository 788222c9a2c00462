/*
 * Writes buffers to a file in order and keeps their CRC-32, on a background thread or, for small
 * files, inside Submit. Buffers go round from free_ through the caller and the queue to
 * WritePiece, which puts them back in free_. For each file the order is Start, then Acquire and
 * Submit in turn, then Finish. All waits share one condition variable, so changes wake every
 * waiter.
 */
#include "zip/file_writer_thread.h"

#include <zlib.h>

#include <cerrno>

#include "sys/crash_handler.h"
#include "sys/file_io.h"

namespace zip {

FileWriterThread::FileWriterThread(std::size_t bufferSize, std::size_t bufferCount)
    : bufferSize_(bufferSize), bufferCount_(bufferCount) {}

FileWriterThread::~FileWriterThread() {
  {
    base::MutexLock lock(mutex_);
    while (!queue_.empty() || writing_) changed_.Wait(mutex_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  if (thread_.joinable()) thread_.join();
}

void FileWriterThread::Start(int fd, std::uint64_t expectedSize) {
  base::MutexLock lock(mutex_);
  // With 100-byte buffers, an expected size of 100 is written by the caller and 101 goes to the
  // thread.
  inline_ = expectedSize <= bufferSize_;
  if (!inline_ && !thread_.joinable())
    thread_ = std::thread([this] {
      sys::AlternateSignalStack signalStack;
      Run();
    });
  // Queued pieces do not carry their descriptor, so the previous file must have gone through
  // Finish before these are reset.
  fd_ = fd;
  errno_ = 0;
  crc_ = 0;
  failed_.store(false, std::memory_order_relaxed);
}

char* FileWriterThread::Acquire() {
  base::MutexLock lock(mutex_);
  // Buffers are made as they are first needed: a small file needs one.
  if (free_.empty() && storage_.size() < bufferCount_) {
    // storage_ owns the buffers for the object's lifetime; free_ and the queue hold plain pointers
    // to them.
    storage_.emplace_back(new char[bufferSize_]);
    free_.push_back(storage_.back().get());
  }
  while (free_.empty()) changed_.Wait(mutex_);
  char* buffer = free_.back();
  free_.pop_back();
  return buffer;
}

void FileWriterThread::Submit(char* buffer, std::size_t size) {
  base::MutexLock lock(mutex_);
  if (inline_) {
    WritePiece({buffer, size});
    return;
  }
  queue_.push_back({buffer, size});
  lock.Unlock();
  changed_.NotifyAll();
}

bool FileWriterThread::Finish(int& errnoValue, std::uint32_t& crc) {
  // An empty queue is not enough: the last piece leaves it before it is written, and writing_
  // covers that time.
  base::MutexLock lock(mutex_);
  while (!queue_.empty() || writing_) changed_.Wait(mutex_);
  errnoValue = errno_;
  crc = crc_;
  return !failed_.load(std::memory_order_relaxed);
}

void FileWriterThread::Run() {
  base::MutexLock lock(mutex_);
  for (;;) {
    while (!stopping_ && queue_.empty()) changed_.Wait(mutex_);
    if (queue_.empty()) return;
    const Piece piece = queue_.front();
    queue_.pop_front();
    WritePiece(piece);
    changed_.NotifyAll();
  }
}

void FileWriterThread::WritePiece(const Piece& piece) {
  writing_ = true;
  const int fd = fd_;
  const bool skip = failed_.load(std::memory_order_relaxed);
  std::uint32_t crc = crc_;
  // Released so that the caller can take and submit buffers during the write. What the write needs
  // was copied before.
  mutex_.unlock();
  const bool ok = skip || sys::WriteAll(fd, piece.buffer, piece.size);
  // Saved at once, before the checksum or the lock can change errno.
  const int error = errno;
  if (ok && !skip)
    crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(piece.buffer), piece.size));
  mutex_.lock();
  crc_ = crc;
  if (!ok) {
    errno_ = error != 0 ? error : EIO;
    failed_.store(true, std::memory_order_relaxed);
  }
  writing_ = false;
  // Dropped pieces return their buffer too; otherwise Acquire would run out of buffers and wait
  // forever after a failure.
  free_.push_back(piece.buffer);
}

}  // namespace zip
