// The owner of one libcurl easy handle.
#pragma once

#include <curl/curl.h>

namespace net {

// Move-only; cleans the handle up when it goes. A handle that was added to a
// multi handle must be removed from it before its owner goes.
class EasyHandle {
 public:
  // Owns nothing.
  EasyHandle() = default;
  // A fresh handle, after libcurl's process-wide set-up; empty when either
  // fails.
  static EasyHandle Create();

  ~EasyHandle() { Reset(); }
  EasyHandle(EasyHandle&& other) noexcept;
  EasyHandle& operator=(EasyHandle&& other) noexcept;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;

  CURL* Get() const { return easy_; }
  explicit operator bool() const { return easy_ != nullptr; }
  // Cleans up the handle now; the owner is empty afterwards.
  void Reset();

 private:
  explicit EasyHandle(CURL* easy) : easy_(easy) {}

  CURL* easy_ = nullptr;
};

}  // namespace net
