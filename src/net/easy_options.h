// How options are set on an easy handle everywhere: one after the other, and
// the first that fails is the answer. Options after a failure are not set, so
// a handle that failed is never sent half configured by a caller that only
// looks at the end.
#pragma once

#include <curl/curl.h>

namespace net {

class EasyOptions {
 public:
  explicit EasyOptions(CURL* easy) : easy_(easy) {}

  // value as curl_easy_setopt takes it for option: a long, a curl_off_t, a
  // pointer or a callback.
  template <typename Value>
  EasyOptions& Set(CURLoption option, Value value) {
    if (result_ == CURLE_OK) result_ = curl_easy_setopt(easy_, option, value);
    return *this;
  }

  // CURLE_OK, or the code of the first option that failed.
  CURLcode result() const { return result_; }

 private:
  CURL* const easy_;
  CURLcode result_ = CURLE_OK;
};

}  // namespace net
