#include "downloader/tokenized_url.h"

#include <curl/curl.h>

#include <memory>
#include <optional>

#include "com/utf16.h"
#include "net/user_agent.h"

namespace downloader {
namespace {

// The service is given the same patience as any other peer of the engine:
// 60 s to connect and 30 s without a byte. No total is given by the service's
// contract; two minutes keep a trickling service from holding the download
// for ever, and a failed exchange only means the URL is used as it is.
constexpr long kConnectTimeoutSeconds = 60;
constexpr long kStallTimeoutSeconds = 30;
constexpr long kTotalTimeoutSeconds = 120;
constexpr long kMaxRedirects = 10;


constexpr std::string_view kKey = "\"tokenizedUrl\":";

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct TextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using CurlText = std::unique_ptr<char, TextDeleter>;

// libcurl's process-wide set-up, once, before the first handle; kept until
// the process ends since other threads may hold handles at any time.
bool CurlReady() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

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

size_t AppendAnswer(char* data, size_t size, size_t count, void* answer) {
  static_cast<std::string*>(answer)->append(data, size * count);
  return size * count;
}

// The whole answer body of one POST of `body`, whatever the status; nothing
// when the request cannot be made or the answer is not read to its end.
std::optional<std::string> PostRequest(CURLU* endpoint, const std::string& body) {
  if (!CurlReady()) return std::nullopt;
  const EasyHandle easy(curl_easy_init());
  if (!easy) return std::nullopt;
  // The body goes as it is: no Content-Type (libcurl would add a form type)
  // and no "Expect: 100-continue" round trip.
  const HeaderList headers(curl_slist_append(nullptr, "Content-Type:"));
  if (!headers || curl_slist_append(headers.get(), "Expect:") == nullptr) return std::nullopt;

  std::string answer;
  CURL* handle = easy.get();
  bool ok = curl_easy_setopt(handle, CURLOPT_CURLU, endpoint) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_POST, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_USERAGENT, net::kUserAgent) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallTimeoutSeconds) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTotalTimeoutSeconds) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, AppendAnswer) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer) == CURLE_OK;
  if (!ok || curl_easy_perform(handle) != CURLE_OK) return std::nullopt;
  return answer;
}

}  // namespace

std::string_view TokenServiceEndpoint() { return STUB_TOKEN_ENDPOINT; }

bool ResolveTokenizedUrl(std::string& url) { return ResolveTokenizedUrl(url, std::string(TokenServiceEndpoint())); }

bool ResolveTokenizedUrl(std::string& url, const std::string& endpoint) {
  if (url.empty() || endpoint.empty()) return false;
  const UrlHandle parsed = ParseEndpoint(endpoint);
  if (!parsed) return false;
  // The URL is UTF-8 already and its bytes are the body. Well-formed text
  // gives the same bytes as encoding its UTF-16 units one by one (a lone
  // surrogate, the one case where the two differ, has no UTF-8 form); bytes
  // that are not UTF-8 go as they are.
  const auto answer = PostRequest(parsed.get(), url);
  if (!answer || !com::IsValidUtf8(*answer)) return false;
  std::string tokenized = ExtractTokenizedUrl(*answer);
  if (tokenized.empty()) return false;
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
