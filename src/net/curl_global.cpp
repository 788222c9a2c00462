#include "net/curl_global.h"

#include <curl/curl.h>

#include <mutex>

namespace net {

bool CurlGlobalReady() {
  // curl_global_init is safe to run on several threads at once only in some
  // builds of libcurl: the first caller runs it, the others wait for it.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ready;
}

}  // namespace net
