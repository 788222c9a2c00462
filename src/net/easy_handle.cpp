/*
 * Hands one libcurl handle from owner to owner: a move empties its source, so the handle is
 * cleaned up once.
 */
#include "net/easy_handle.h"

#include <utility>

#include "net/curl_global.h"

namespace net {

EasyHandle EasyHandle::Create() {
  if (!CurlGlobalReady()) return {};
  return EasyHandle(curl_easy_init());
}

EasyHandle::EasyHandle(EasyHandle&& other) noexcept : easy_(std::exchange(other.easy_, nullptr)) {}

EasyHandle& EasyHandle::operator=(EasyHandle&& other) noexcept {
  if (this != &other) {
    // Without this the assignment below would leak the handle held so far.
    Reset();
    easy_ = std::exchange(other.easy_, nullptr);
  }
  return *this;
}

void EasyHandle::Reset() {
  if (easy_ != nullptr) curl_easy_cleanup(std::exchange(easy_, nullptr));
}

}  // namespace net
