#include "net/transfer_settings.h"

#include <algorithm>
#include <string>

#include "net/easy_options.h"
#include "net/url_scheme.h"

namespace net {
namespace {

// False only for a URL that libcurl reads as another scheme than https. One
// it cannot read counts as https: the stricter rule costs nothing there,
// since the transfer fails on that URL anyway.
bool StartsOnHttps(std::string_view firstUrl) {
  const std::string scheme = UrlScheme(firstUrl);
  return scheme.empty() || scheme == "https";
}

}  // namespace

CURLcode ApplyTransferSettings(CURL* easy, const TransferSettings& settings, std::string_view firstUrl) {
  // A transfer that began on https stays on it: a single plain hop would let
  // anyone on the path answer in the server's name from there on.
  const char* const redirectSchemes = StartsOnHttps(firstUrl) ? "https" : "http,https";
  EasyOptions options(easy);
  options.Set(CURLOPT_USERAGENT, settings.userAgent)
      .Set(CURLOPT_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_REDIR_PROTOCOLS_STR, redirectSchemes)
      .Set(CURLOPT_FOLLOWLOCATION, 1L)
      .Set(CURLOPT_MAXREDIRS, settings.maxRedirects)
      .Set(CURLOPT_SSL_VERIFYPEER, 1L)
      .Set(CURLOPT_SSL_VERIFYHOST, 2L)
      .Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectTimeout.count()))
      .Set(CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedLimit)
      .Set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.lowSpeedTime.count()))
      .Set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.totalTimeout.count()))
      .Set(CURLOPT_NOSIGNAL, 1L);
  return options.result();
}

bool AttemptMadeProgress(const TransferSettings& settings, std::int64_t bytes, std::chrono::milliseconds elapsed) {
  if (bytes <= 0) return false;
  const std::int64_t judgedMs = std::max<std::int64_t>(elapsed.count(), 1000);
  // bytes / seconds >= floor, without dividing (both sides stay far below
  // 2^63: bytes is at most a package, judgedMs a download's duration).
  return bytes * 1000 >= static_cast<std::int64_t>(std::max(settings.lowSpeedLimit, 1L)) * judgedMs;
}

std::chrono::milliseconds DownloadTimeBound(const TransferSettings& settings, std::int64_t size) {
  const std::int64_t floor = std::max(settings.lowSpeedLimit, 1L);
  const std::int64_t atFloorMs =
      std::max<std::int64_t>(size, 0) / floor * 1000 + std::max<std::int64_t>(size, 0) % floor * 1000 / floor;
  return std::chrono::duration_cast<std::chrono::milliseconds>(settings.downloadAllowance) +
         std::chrono::milliseconds(atFloorMs);
}

}  // namespace net
