#include "downloader/tokenized_url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "com/utf16.h"
#include "net/curl_owners.h"
#include "net/easy_handle.h"
#include "net/easy_options.h"
#include "net/transfer_settings.h"
#include "net/url_scheme.h"

namespace downloader {
namespace {

// The service is given the same patience as any other peer of the engine
// (the shared 60 s to connect and 30 s without a byte) and the shared 10
// redirects. No total is given by the service's contract; two minutes keep a
// trickling service from holding the download for ever, and a failed
// exchange only means the URL is used as it is. An answer is one short JSON
// object around a URL; 64 KiB holds any URL a server or browser takes,
// and a longer answer fails the exchange instead of growing in memory.
constexpr net::TransferSettings kTransferSettings{.totalTimeout = std::chrono::minutes(2), .maxBodyBytes = 64 * 1024};

constexpr std::string_view kKey = "\"tokenizedUrl\":";

using UrlHandle = net::CurlUrl;
using net::CurlText;
using net::HeaderList;

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  const CurlText owned(text);
  return std::string(text);
}

// True when the text after "scheme://" has a path: the authority ends at a "/".
bool HasPath(const std::string& endpoint) {
  const auto authority = endpoint.find("://");
  if (authority == std::string::npos) return false;
  const auto end = endpoint.find_first_of("/?#", authority + 3);
  return end != std::string::npos && endpoint[end] == '/';
}

// The endpoint when it is an http or https URL with a host and a path (port
// and credentials are kept and used); null otherwise, and then no request.
UrlHandle ParseEndpoint(const std::string& endpoint) {
  UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0) != CURLUE_OK) return nullptr;
  const auto scheme = UrlPart(url.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return nullptr;
  const auto host = UrlPart(url.get(), CURLUPART_HOST);
  if (!host || host->empty() || !HasPath(endpoint)) return nullptr;
  return url;
}

// An https URL is exchanged only for another https URL: a plain answer
// would hand the choice of the package to anyone on the path between us and
// the server it names, whatever the service itself was reached over. A URL
// libcurl cannot read counts as https, as it does for redirects; an answer
// it cannot read has no scheme to keep and is refused.
bool KeepsHttps(const std::string& original, const std::string& tokenized) {
  const std::string scheme = net::UrlScheme(original);
  if (!scheme.empty() && scheme != "https") return true;
  return net::UrlScheme(tokenized) == "https";
}

// Taking less than was given fails the transfer (CURLE_WRITE_ERROR).
size_t AppendAnswer(char* data, size_t size, size_t count, void* answer) {
  auto* text = static_cast<std::string*>(answer);
  if (static_cast<std::int64_t>(text->size() + size * count) > kTransferSettings.maxBodyBytes) return 0;
  text->append(data, size * count);
  return size * count;
}

// The whole answer body of one POST of `body` to endpoint (parsed, and as
// configured), whatever the status; nothing when the request cannot be made
// or the answer is not read to its end.
std::optional<std::string> PostRequest(CURLU* endpoint, const std::string& configured, const std::string& body) {
  const net::EasyHandle easy = net::EasyHandle::Create();
  if (!easy) return std::nullopt;
  // The body goes as it is: no Content-Type (libcurl would add a form type)
  // and no "Expect: 100-continue" round trip.
  const HeaderList headers(curl_slist_append(nullptr, "Content-Type:"));
  if (!headers || curl_slist_append(headers.get(), "Expect:") == nullptr) return std::nullopt;

  std::string answer;
  CURL* handle = easy.Get();
  if (net::ApplyTransferSettings(handle, kTransferSettings, configured) != CURLE_OK) return std::nullopt;
  net::EasyOptions options(handle);
  options.Set(CURLOPT_CURLU, endpoint)
      .Set(CURLOPT_POST, 1L)
      .Set(CURLOPT_POSTFIELDS, body.data())
      .Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()))
      .Set(CURLOPT_HTTPHEADER, headers.get())
      .Set(CURLOPT_WRITEFUNCTION, AppendAnswer)
      .Set(CURLOPT_WRITEDATA, &answer);
  if (options.result() != CURLE_OK || curl_easy_perform(handle) != CURLE_OK) return std::nullopt;
  return answer;
}

}  // namespace

std::string_view TokenServiceEndpoint() { return STUB_TOKEN_ENDPOINT; }

bool ResolveTokenizedUrl(std::string& url) { return ResolveTokenizedUrl(url, std::string(TokenServiceEndpoint())); }

bool ResolveTokenizedUrl(std::string& url, const std::string& endpoint) {
  if (url.empty() || endpoint.empty()) return false;
  const UrlHandle parsed = ParseEndpoint(endpoint);
  if (!parsed) return false;
  // The URL is UTF-8 already and its bytes are the body, as they are (bytes
  // that are not UTF-8 included). Encoding the URL's UTF-16 units one by one
  // gives the same bytes only inside the Basic Multilingual Plane: a
  // character beyond it is two surrogates in UTF-16, and each would become
  // three bytes of its own (six in all), where UTF-8 writes the code point
  // as four. Standard UTF-8 is kept because the service decodes the body as
  // UTF-8, which has no surrogates: the six-byte form is not valid UTF-8 and
  // would be refused or mangled there, while the four bytes name the
  // character the URL holds.
  const auto answer = PostRequest(parsed.get(), endpoint, url);
  if (!answer || !com::IsValidUtf8(*answer)) return false;
  std::string tokenized = ExtractTokenizedUrl(*answer);
  if (tokenized.empty() || !KeepsHttps(url, tokenized)) return false;
  url = std::move(tokenized);
  return true;
}

std::string ExtractTokenizedUrl(std::string_view answer) {
  const auto key = answer.find(kKey);
  if (key == std::string_view::npos) return {};
  const auto open = answer.find('"', key + kKey.size());
  if (open == std::string_view::npos) return {};
  const auto close = answer.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(answer.substr(open + 1, close - open - 1));
}

}  // namespace downloader
