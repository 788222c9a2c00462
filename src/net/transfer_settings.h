// The limits and rules every transfer of the program runs under. Each client
// starts from the defaults below and changes only what its contract makes
// different, so that a rule added here reaches all of them.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string_view>

namespace net {

struct TransferSettings {
  std::chrono::milliseconds connectTimeout{60000};
  // Below lowSpeedLimit bytes a second for lowSpeedTime the transfer ends
  // with CURLE_OPERATION_TIMEDOUT: a stalled peer cannot hold it for ever.
  long lowSpeedLimit = 1;
  std::chrono::seconds lowSpeedTime{30};
  // For the whole transfer, redirects included; zero: no limit.
  std::chrono::milliseconds totalTimeout{0};
  // Redirects are followed, at most this many.
  long maxRedirects = 10;
};

// Sets on easy: the program's user agent, the limits above, http and https
// as the only schemes of the first URL and of every redirect (https alone
// for the redirects when firstUrl, the URL the transfer is given, is https),
// the peer's certificate and name checked, and no signals (the handles run
// on threads of their own). A refused redirect ends the transfer with
// CURLE_UNSUPPORTED_PROTOCOL. Proxies come from the environment, as libcurl
// takes them by default. CURLE_OK, or the code of the first option that
// failed (see EasyOptions).
CURLcode ApplyTransferSettings(CURL* easy, const TransferSettings& settings, std::string_view firstUrl);

}  // namespace net
