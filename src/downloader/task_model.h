// The download engine's object model: reference-counted objects, the task and
// callback interfaces (in their vtable order), the completion guard TaskLock,
// the byte Buffer and the records that tasks hand to each other.
//
// Threads: a task's steps run on the engine's HTTP thread, on hash-pool
// threads and on the thread that starts it; Cancel may come from any thread.
// A caller of any method holds a reference to the object it calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "com/com_ptr.h"
#include "com/hresult.h"
#include "com/ref_counted.h"

#define STUB_PRINTF_METHOD(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

namespace downloader {

using com::ComPtr;
using com::HRESULT;

// Results the engine produces besides Win32 errors (the conversion of a Win32
// code is com::HRESULT_FROM_WIN32).
constexpr HRESULT kInternetCancelled = com::MakeHresult(0x80072EF1);        // 12017
constexpr HRESULT kInternetIncorrectFormat = com::MakeHresult(0x80072EFB);  // 12027
constexpr HRESULT kInternetInternalError = com::MakeHresult(0x80072EE4);    // 12004
constexpr HRESULT kInternetInvalidUrl = com::MakeHresult(0x80072EE5);       // 12005
// The server's answer that the file is not there (404) or gone for good
// (410): HTTP_E_STATUS_NOT_FOUND and HTTP_E_STATUS_GONE. Every other status
// but 200 and 206 is kInternetIncorrectFormat.
constexpr HRESULT kHttpNotFound = com::MakeHresult(0x80190194);
constexpr HRESULT kHttpGone = com::MakeHresult(0x801901A2);

// The result of a response whose status is neither 200 nor 206.
constexpr HRESULT UnexpectedStatusResult(std::int32_t status) {
  return status == 404 ? kHttpNotFound : status == 410 ? kHttpGone : kInternetIncorrectFormat;
}

// Reference counting without a virtual destructor: an object is destroyed by
// its last Release only, never through an interface pointer. Held in
// com::ComPtr.
class IObject {
 public:
  virtual void AddRef() = 0;
  virtual void Release() = 0;

 protected:
  ~IObject() = default;
};

class ITask : public IObject {
 public:
  // Called once by the creator. May complete synchronously.
  virtual void Start() = 0;
  // Any thread, any number of times after Start; the first Cancel or failure
  // decides the result, and OnComplete still follows.
  virtual void Cancel() = 0;

 protected:
  ~ITask() = default;
};

template <typename T>
class ITaskCallback : public IObject {
 public:
  // Exactly once per started task, as its last call to the callback.
  virtual void OnComplete(T result) = 0;

 protected:
  ~ITaskCallback() = default;
};

class IDownloadCallback : public ITaskCallback<HRESULT> {
 public:
  virtual void OnProgress(std::int64_t current, std::int64_t total) = 0;

 protected:
  ~IDownloadCallback() = default;
};

// A body chunk: a view of the bytes just received, valid during the call.
using Chunk = std::span<const std::uint8_t>;

struct HttpResponseHeader {
  std::int32_t statusCode = -1;  // -1 when no status could be read
  std::string etag;              // raw ETag value, quotes included; empty when absent
  std::int64_t offset = 0;       // first byte of the body within the resource
  std::int64_t size = 0;         // body bytes announced
  std::int64_t total = -1;       // resource length; -1 when neither range nor length
};

struct HttpRange {
  std::int64_t offset = 0;
  std::int64_t size = 0;  // 0: the whole resource, no Range header
  std::string etag;       // non-empty: the range is conditional on it (If-Range)
};

class IHttpCallback : public ITaskCallback<HRESULT> {
 public:
  virtual void OnHttpHeader(const HttpResponseHeader& header) = 0;
  virtual void OnData(Chunk chunk) = 0;

 protected:
  ~IHttpCallback() = default;
};

class IHttpToFileCallback : public ITaskCallback<HRESULT> {
 public:
  virtual void OnProgress(std::int64_t offset, std::int64_t written) = 0;

 protected:
  ~IHttpToFileCallback() = default;
};

enum class HashResult : std::int32_t { Complete = 0, Cancelled = 1, Failed = 2 };

class IHashCallback : public ITaskCallback<HashResult> {
 public:
  // digest: the 20 SHA-1 bytes of the block just read, valid during the call.
  virtual void OnHash(const std::uint8_t digest[20]) = 0;

 protected:
  ~IHashCallback() = default;
};

class ILogger : public IObject {
 public:
  // function: "Class::Method"; format: printf over UTF-8.
  virtual void Log(const char* function, const char* format, ...) STUB_PRINTF_METHOD(3, 4) = 0;

 protected:
  ~ILogger() = default;
};

namespace details {

// The one implementation class of every engine object: T with its counting.
// Created with a count of one that belongs to the creator.
template <typename T>
class Object final : public com::RefCounted<Object<T>, T, com::AtomicCount> {
  using Counted = com::RefCounted<Object<T>, T, com::AtomicCount>;

 public:
  template <typename... Args>
  explicit Object(Args&&... args) : Counted(std::forward<Args>(args)...) {}

  // Null when the allocation fails; every caller checks.
  template <typename... Args>
  static Object* Create(Args&&... args) {
    return new (std::nothrow) Object(std::forward<Args>(args)...);
  }
};

}  // namespace details

// The completion guard of a task. state: bit 31 closed, bits 0-30 the number
// of holders (threads inside a step). Starts at -1: closed, not started.
//
// Derived supplies void StoreResult(Result) and void OnClosed(); OnClosed runs
// exactly once, on the thread that finds the lock closed with no holder left.
template <typename Derived, typename Result>
class TaskLock {
 protected:
  static constexpr std::int32_t kClosed = static_cast<std::int32_t>(0x80000000u);

  TaskLock() = default;
  ~TaskLock() = default;

  // First action of Start: the starting thread becomes the only holder.
  void Open() {
    std::int32_t expected = -1;
    state.compare_exchange_strong(expected, 1);
  }

  // True when the caller became a holder; false when the task is closed.
  bool TryEnter() {
    std::int32_t current = state.load();
    while (current >= 0) {
      if (state.compare_exchange_weak(current, current + 1)) return true;
    }
    return false;
  }

  // A holder that has handed its work to a new inner operation.
  void Leave() {
    if (state.fetch_sub(1) == static_cast<std::int32_t>(0x80000001u)) Self().OnClosed();
  }

  // The first Close stores its result; later ones do nothing. The closer
  // holds the lock while it stores the result, so whoever runs OnClosed (the
  // closer itself when nobody else holds it, else the last holder to leave)
  // sees that result.
  void Close(Result result) {
    std::int32_t current = state.load();
    do {
      if (current < 0) return;
    } while (!state.compare_exchange_weak(current, (current | kClosed) + 1));
    Self().StoreResult(result);
    Leave();
  }

  bool IsClosed() const { return state.load() < 0; }

 private:
  Derived& Self() { return static_cast<Derived&>(*this); }

  std::atomic<std::int32_t> state{-1};
};

// A byte block owned by its holder, of exactly the size asked for.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept;
  ~Buffer() { delete[] data_; }

  // Same size: kept with its contents. Otherwise a new block of exactly n
  // bytes, contents undefined; on allocation failure the buffer is empty and
  // the call fails.
  bool SetSize(std::uint32_t n);

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::uint32_t size() const { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::uint32_t size_ = 0;
};

struct HttpToMemResult {
  HRESULT hr = com::S_OK;
  Buffer buffer;
};

}  // namespace downloader
