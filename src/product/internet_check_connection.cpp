#include "product/internet_check_connection.h"

#include <curl/curl.h>

#include "net/curl_owners.h"
#include "net/easy_handle.h"
#include "net/easy_options.h"
#include "net/transfer_settings.h"

namespace product {
namespace {

net::CurlText Part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) return nullptr;
  return net::CurlText(text);
}

// "http://HOST:PORT/" for the URL's host and port: connecting to it is a
// TCP connection only, where an https URL would also have its TLS handshake
// made, which is more than the check asks.
std::string PlainConnectionUrl(const std::string& text) {
  const net::CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  const net::CurlText scheme = Part(url.get(), CURLUPART_SCHEME, 0);
  if (!scheme || (std::string(scheme.get()) != "http" && std::string(scheme.get()) != "https")) return {};
  const net::CurlText host = Part(url.get(), CURLUPART_HOST, 0);
  const net::CurlText port = Part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port) return {};
  return std::string("http://") + host.get() + ":" + port.get() + "/";
}

}  // namespace

bool InternetCheckConnection(const std::string& url, std::chrono::milliseconds timeout) {
  const std::string target = PlainConnectionUrl(url);
  if (target.empty()) return false;
  const net::EasyHandle easy = net::EasyHandle::Create();
  if (!easy) return false;
  net::TransferSettings settings;
  settings.connectTimeout = timeout;
  settings.totalTimeout = timeout;
  if (net::ApplyTransferSettings(easy.Get(), settings, target) != CURLE_OK) return false;
  net::EasyOptions options(easy.Get());
  options.Set(CURLOPT_URL, target.c_str()).Set(CURLOPT_CONNECT_ONLY, 1L);
  return options.result() == CURLE_OK && curl_easy_perform(easy.Get()) == CURLE_OK;
}

}  // namespace product
