// The limits and rules every transfer of the program runs under. Each client
// starts from the defaults below and changes only what its contract makes
// different, so that a rule added here reaches all of them.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <string_view>

#include "net/user_agent.h"

namespace net {

// The largest package any download takes in (build-time setting
// STUB_MAX_PACKAGE_BYTES): the cap on a body of unannounced length and the
// bound the meta file's size follows from.
inline constexpr std::int64_t kMaxPackageBytes = STUB_MAX_PACKAGE_BYTES;

struct TransferSettings {
  std::chrono::milliseconds connectTimeout{60000};
  // The rate floor: below lowSpeedLimit bytes a second on average (libcurl
  // averages over its last few seconds) for the whole of lowSpeedTime, the
  // transfer ends with CURLE_OPERATION_TIMEDOUT, so neither a stalled nor a
  // trickling peer can hold it for ever (build-time settings
  // STUB_MIN_TRANSFER_RATE and STUB_MIN_RATE_WINDOW).
  long lowSpeedLimit = STUB_MIN_TRANSFER_RATE;
  std::chrono::seconds lowSpeedTime{STUB_MIN_RATE_WINDOW};
  // For the whole transfer, redirects included; zero: no limit.
  std::chrono::milliseconds totalTimeout{0};
  // Redirects are followed, at most this many.
  long maxRedirects = 10;
  // The largest body the client takes in; a larger one fails the transfer.
  // Each client enforces it where the body arrives (libcurl's own limit
  // knows only announced lengths).
  std::int64_t maxBodyBytes = kMaxPackageBytes;
  // What a whole download may take beyond its size at the rate floor:
  // connecting, the meta file, hashing, pauses and retries (build-time
  // setting STUB_DOWNLOAD_ALLOWANCE).
  std::chrono::seconds downloadAllowance{STUB_DOWNLOAD_ALLOWANCE};
  // The program's browser-like one, unless a peer expects a client of its own.
  const char* userAgent = kUserAgent;
};

// True when an attempt that brought `bytes` in `elapsed` kept to the rate
// floor: an attempt shorter than a second is judged by what a second at
// the floor brings. An attempt below it counts as one without progress, so
// a peer that keeps sending a trickle and ending early gives up like one
// that sends nothing.
bool AttemptMadeProgress(const TransferSettings& settings, std::int64_t bytes, std::chrono::milliseconds elapsed);

// How long a whole download of `size` bytes may take: the allowance plus
// the size at the rate floor. A link that keeps to the floor meets it.
std::chrono::milliseconds DownloadTimeBound(const TransferSettings& settings, std::int64_t size);

// Sets on easy: the user agent and the limits above, http and https
// as the only schemes of the first URL and of every redirect (https alone
// for the redirects when firstUrl, the URL the transfer is given, is https),
// the peer's certificate and name checked, and no signals (the handles run
// on threads of their own). A refused redirect ends the transfer with
// CURLE_UNSUPPORTED_PROTOCOL. Proxies come from the environment, as libcurl
// takes them by default. CURLE_OK, or the code of the first option that
// failed (see EasyOptions).
CURLcode ApplyTransferSettings(CURL* easy, const TransferSettings& settings, std::string_view firstUrl);

}  // namespace net
