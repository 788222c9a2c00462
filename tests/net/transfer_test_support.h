// One GET on an easy handle with the shared transfer settings, for the tests
// of what those settings make libcurl do.
#pragma once

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "net/easy_handle.h"
#include "net/easy_options.h"
#include "net/transfer_settings.h"

namespace net {

struct FetchOutcome {
  CURLcode code = CURLE_OK;
  std::string body;
};

// libcurl takes any return other than the byte count it passed as a write error and ends the
// transfer, so the full product goes back.
inline std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// The handle keeps a pointer to this call's local body after the return; a later Fetch on the same
// handle sets a new one before it performs.
inline FetchOutcome Fetch(const EasyHandle& easy, const std::string& url, const TransferSettings& settings = {}) {
  FetchOutcome outcome;
  EXPECT_EQ(ApplyTransferSettings(easy.Get(), settings, url), CURLE_OK);
  EXPECT_EQ(EasyOptions(easy.Get())
                .Set(CURLOPT_URL, url.c_str())
                .Set(CURLOPT_WRITEFUNCTION, &AppendBody)
                .Set(CURLOPT_WRITEDATA, &outcome.body)
                .result(),
            CURLE_OK);
  outcome.code = curl_easy_perform(easy.Get());
  return outcome;
}

inline FetchOutcome Fetch(const std::string& url, const TransferSettings& settings = {}) {
  const EasyHandle easy = EasyHandle::Create();
  EXPECT_TRUE(easy);
  // EXPECT_TRUE only records the failure and runs on, so this return keeps an empty handle from
  // the transfer.
  if (!easy) return {CURLE_FAILED_INIT, {}};
  return Fetch(easy, url, settings);
}

}  // namespace net
