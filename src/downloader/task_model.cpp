/*
 * Manages a Buffer's single heap block: the old block is freed before another is taken, and a
 * failed allocation leaves the buffer empty, not dangling.
 */
#include "downloader/task_model.h"

namespace downloader {

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    delete[] data_;
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool Buffer::SetSize(std::uint32_t n) {
  if (n == size_) return true;
  delete[] data_;
  data_ = nullptr;
  size_ = 0;
  if (n == 0) return true;
  data_ = new (std::nothrow) std::uint8_t[n];
  if (data_ == nullptr) return false;
  size_ = n;
  return true;
}

}  // namespace downloader
