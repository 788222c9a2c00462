// RefCounted<Derived, Interface, Count>: Interface's AddRef and Release,
// written once for every counted class of the tree.
//
//   class Holder final : public com::RefCounted<Holder, com::IBindStatusCallback, com::AtomicCount> {
//     ...
//    private:
//     friend RefCounted;  // the last Release deletes through Holder
//     ~Holder();
//   };
//   auto holder = com::ComPtr<Holder>::Adopt(new Holder);  // count 1: the creator's
//
// An object starts at one reference, the creator's, and the last Release
// deletes it as Derived: the interfaces have no virtual destructor, so only
// the most-derived type (or a virtual destructor of Derived's own) can
// destroy it whole. A Derived whose end must happen elsewhere (on another
// thread) declares its own OnLastRelease(), which then runs instead.
//
// AddRef and Release return what Interface's do: the count after the call
// (ULONG) for COM interfaces, nothing for interfaces declared void. Interface
// may be NoInterface for a class that is counted without implementing one.
//
// The count is chosen per class: AtomicCount when references are taken or
// dropped on several threads, PlainCount when every AddRef and Release runs
// on one thread (the UI thread's apartment objects).
#pragma once

#include <atomic>
#include <utility>

#include "com/base_types.h"

namespace com {

class AtomicCount {
 public:
  ULONG Increment() { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Acquire-release: the thread that reaches zero sees every write the other
  // holders made before they let go, and destroys after them.
  ULONG Decrement() { return count_.fetch_sub(1, std::memory_order_acq_rel) - 1; }
  ULONG Value() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<ULONG> count_{1};
};

class PlainCount {
 public:
  ULONG Increment() { return ++count_; }
  ULONG Decrement() { return --count_; }
  ULONG Value() const { return count_; }

 private:
  ULONG count_ = 1;
};

// The Interface of a class that is counted but implements no interface.
struct NoInterface {
 protected:
  ~NoInterface() = default;
};

namespace details {

template <class Interface>
struct CountResult {
  using Type = ULONG;
};

template <class Interface>
requires requires(Interface& object) { object.AddRef(); }
struct CountResult<Interface> {
  using Type = decltype(std::declval<Interface&>().AddRef());
};

}  // namespace details

template <class Derived, class Interface, class Count>
class RefCounted : public Interface {
 public:
  using CountResult = typename details::CountResult<Interface>::Type;

  // Without `override`: these override Interface's where it has them and
  // stand alone for NoInterface.
  CountResult AddRef() { return static_cast<CountResult>(count_.Increment()); }
  CountResult Release() {
    const ULONG left = count_.Decrement();
    if (left == 0) static_cast<Derived*>(this)->OnLastRelease();
    return static_cast<CountResult>(left);
  }

 protected:
  // Interface's constructor arguments, for a Derived that wraps an
  // implementation class.
  template <class... Args>
  explicit RefCounted(Args&&... args) : Interface(std::forward<Args>(args)...) {}
  ~RefCounted() = default;

  // A snapshot for tests and assertions; another thread may change it at once.
  ULONG ReferenceCount() const { return count_.Value(); }

  void OnLastRelease() { delete static_cast<Derived*>(this); }

 private:
  Count count_;
};

}  // namespace com
