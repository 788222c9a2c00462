// Lock annotations that clang's -Wthread-safety checks at compile time: a
// field says which lock guards it, a function which locks it needs or takes,
// and the compiler reports every access that does not hold the right one.
// Other compilers see nothing (the macros are empty).
//
// libstdc++'s std::mutex and its locks carry no annotations, so state that
// threads share is guarded by base::Mutex and locked with base::MutexLock;
// base::ConditionVariable waits on them. Predicates of a wait are loops at
// the call site (`while (!ready_) changed_.Wait(mutex_);`), where the
// analysis sees the lock held; a lambda would be checked as a function of
// its own that holds nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define STUB_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define STUB_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) STUB_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY STUB_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) STUB_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) STUB_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) STUB_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) STUB_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) STUB_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) STUB_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) STUB_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) STUB_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS STUB_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace base {

class ConditionVariable;

// std::mutex as a capability. lock/unlock keep the standard names, so it is
// also a BasicLockable for std::condition_variable_any.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class ConditionVariable;
  std::mutex mutex_;
};

// The lock for a scope; Unlock and Lock open a gap in it (the destructor
// unlocks only when it is held).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// std::condition_variable over a base::Mutex that the caller holds; it is
// released during the wait and held again when the wait returns.
class ConditionVariable {
 public:
  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    changed_.wait(held);
    held.release();
  }
  // False when the deadline passed (the caller checks its condition either way).
  bool WaitUntil(Mutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    const bool woken = changed_.wait_until(held, deadline) == std::cv_status::no_timeout;
    held.release();
    return woken;
  }
  void NotifyOne() { changed_.notify_one(); }
  void NotifyAll() { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

}  // namespace base
