#include "net/transfer_settings.h"

#include "net/easy_options.h"

namespace net {

CURLcode ApplyTransferSettings(CURL* easy, const TransferSettings& settings) {
  EasyOptions options(easy);
  options.Set(CURLOPT_USERAGENT, settings.userAgent)
      .Set(CURLOPT_PROTOCOLS_STR, "http,https")
      .Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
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

}  // namespace net
