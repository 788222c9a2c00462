// ComPtr<T>: one counted reference to a COM interface, released on scope exit.
//
//   com::ComPtr<com::IDispatch> callback(params->pdispVal);        // AddRef
//   auto owned = com::ComPtr<Foo>::Adopt(new Foo);                  // takes the creator's reference
//   com::ComPtr<com::IDispatchEx> ex;
//   if (SUCCEEDED(callback.As(&ex))) ...                            // QueryInterface(IDispatchEx::kIid)
//   hr = CoGetInterfaceAndReleaseStream(stream, IID_IDispatch,
//                                       reinterpret_cast<void**>(callback.ReleaseAndGetAddressOf()));
//
// T is any type with AddRef/Release, whatever they return (COM's count or the
// download engine's void); As() also needs T's target to name its identifier
// as kIid. Not thread-safe as an object; the reference it
// holds is as thread-safe as the object's own counting.
#pragma once

#include <cstddef>
#include <utility>

#include "com/hresult.h"

namespace com {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a reference of its own.
  explicit ComPtr(T* pointer) : pointer_(pointer) { AddRefHeld(); }
  // Takes over a reference the caller owns (a creator's, an out parameter's).
  static ComPtr Adopt(T* pointer) {
    ComPtr owned;
    owned.pointer_ = pointer;
    return owned;
  }
  ComPtr(const ComPtr& other) : pointer_(other.pointer_) { AddRefHeld(); }
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* Get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  T& operator*() const { return *pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For an out parameter; the pointer must be empty (use ReleaseAndGetAddressOf otherwise).
  T** GetAddressOf() { return &pointer_; }
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &pointer_;
  }
  // Hands the reference to the caller.
  T* Detach() { return std::exchange(pointer_, nullptr); }
  // Releases the held reference, then takes over the caller's.
  void Attach(T* pointer) {
    Reset();
    pointer_ = pointer;
  }
  void Reset() {
    if (T* old = std::exchange(pointer_, nullptr)) old->Release();
  }

  template <class U>
  HRESULT As(ComPtr<U>* other) const {
    if (pointer_ == nullptr) return E_POINTER;
    return pointer_->QueryInterface(U::kIid, reinterpret_cast<void**>(other->ReleaseAndGetAddressOf()));
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.pointer_ == b.pointer_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.pointer_ == nullptr; }

 private:
  void AddRefHeld() {
    if (pointer_ != nullptr) pointer_->AddRef();
  }

  T* pointer_ = nullptr;
};

}  // namespace com
