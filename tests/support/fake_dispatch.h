// A script function stand-in for tests: an IDispatch whose Invoke(DISPID_VALUE)
// runs a test-supplied body, with a reference count the test can read. It
// counts non-atomically on purpose, like the objects it stands for, and
// records the thread of every AddRef/Release so tests can insist they all
// happen on one thread.
#pragma once

#include <functional>
#include <thread>

#include "com/dispatch.h"

namespace testing_support {

class FakeDispatch : public com::IDispatch {
 public:
  using Body = std::function<com::HRESULT(com::WORD flags, com::DISPPARAMS* params, com::VARIANT* result)>;

  explicit FakeDispatch(Body body = {}) : body_(std::move(body)) {}
  virtual ~FakeDispatch() = default;

  com::HRESULT QueryInterface(com::REFIID riid, void** out) override {
    if (out == nullptr) return com::E_POINTER;
    if (riid == com::IID_IUnknown || riid == com::IID_IDispatch) {
      *out = static_cast<com::IDispatch*>(this);
      AddRef();
      return com::S_OK;
    }
    *out = nullptr;
    return com::E_NOINTERFACE;
  }
  com::ULONG AddRef() override {
    NoteCountingThread();
    return static_cast<com::ULONG>(++refCount_);
  }
  com::ULONG Release() override {
    NoteCountingThread();
    const int left = --refCount_;
    if (left == 0) {
      if (onDestroyed_) onDestroyed_();
      delete this;
    }
    return static_cast<com::ULONG>(left);
  }
  com::HRESULT GetTypeInfoCount(com::UINT*) override { return com::E_NOTIMPL; }
  com::HRESULT GetTypeInfo(com::UINT, com::LCID, com::ITypeInfo**) override { return com::E_NOTIMPL; }
  com::HRESULT GetIDsOfNames(com::REFIID, com::LPOLESTR*, com::UINT, com::LCID, com::DISPID*) override {
    return com::E_NOTIMPL;
  }
  com::HRESULT Invoke(com::DISPID id, com::REFIID, com::LCID, com::WORD flags, com::DISPPARAMS* params,
                      com::VARIANT* result, com::EXCEPINFO*, com::UINT*) override {
    ++invokeCount_;
    invokeThread_ = std::this_thread::get_id();
    if (id != com::DISPID_VALUE) return com::DISP_E_MEMBERNOTFOUND;
    return body_ ? body_(flags, params, result) : com::S_OK;
  }

  int refCount() const { return refCount_; }
  int invokeCount() const { return invokeCount_; }
  std::thread::id invokeThread() const { return invokeThread_; }
  // False once AddRef or Release ran on a thread other than the first one seen.
  bool countedOnOneThread() const { return countedOnOneThread_; }
  void OnDestroyed(std::function<void()> hook) { onDestroyed_ = std::move(hook); }

 private:
  void NoteCountingThread() {
    if (countingThread_ == std::thread::id{}) countingThread_ = std::this_thread::get_id();
    if (countingThread_ != std::this_thread::get_id()) countedOnOneThread_ = false;
  }

  Body body_;
  int refCount_ = 1;
  int invokeCount_ = 0;
  std::thread::id invokeThread_;
  std::thread::id countingThread_;
  bool countedOnOneThread_ = true;
  std::function<void()> onDestroyed_;
};

}  // namespace testing_support
