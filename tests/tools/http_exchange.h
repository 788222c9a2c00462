// One HTTP request over libcurl's easy interface, for tests that look at
// what a server answers byte for byte: redirects are not followed, the path
// is sent as written, nothing is decoded.
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// code tells whether the transfer worked, status what the server said: a 404 still leaves code at
// CURLE_OK. Without any response, status is 0.
struct HttpAnswer {
  CURLcode code = CURLE_OK;
  long status = 0;
  // Holds one value for each name; a header that is repeated keeps its last value.
  std::map<std::string, std::string> headers;  // names in lower case, of the last response
  std::string body;

  // The lookup is exact, so a name with capitals is not found.
  std::optional<std::string> Header(const std::string& lowerCaseName) const {
    const auto found = headers.find(lowerCaseName);
    if (found == headers.end()) return std::nullopt;
    return found->second;
  }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
};

// Blocks until the transfer ends or 60 seconds have passed. The callbacks write into the local
// answer through a pointer, which is valid because they run only inside curl_easy_perform.
inline HttpAnswer HttpExchange(const HttpRequest& request) {
  HttpAnswer answer;
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  // curl_slist_append copies the text, but curl only borrows the list, so it is freed after the
  // transfer.
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  // NOBODY also tells curl to expect no body; changing only the method's name would leave it
  // waiting for one.
  if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // curl does not copy these bytes, so request must outlive the transfer. The explicit size lets
    // a body contain zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
  // The plus turns the lambda into the plain function pointer that a variadic call needs.
  // Returning anything but count would abort the transfer.
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t count, void* self) -> size_t {
    static_cast<HttpAnswer*>(self)->body.append(data, count);
    return count;
  });
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t count, void* self) -> size_t {
    auto& into = *static_cast<HttpAnswer*>(self);
    std::string line(data, count);
    // A status line starts a new response, so the headers of an interim one such as 100 Continue
    // are dropped.
    if (line.starts_with("HTTP/")) into.headers.clear();
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      // " text/html\r\n" becomes "text/html". For a header without a value, find_last_not_of gives
      // npos, npos + 1 is 0, and the whole rest is erased.
      value.erase(0, value.find_first_not_of(' '));
      value.erase(value.find_last_not_of("\r\n") + 1);
      into.headers[name] = value;
    }
    return count;
  });
  answer.code = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return answer;
}

inline HttpAnswer HttpGet(const std::string& url, std::vector<std::string> headers = {}) {
  return HttpExchange({"GET", url, std::move(headers), std::nullopt});
}

}  // namespace testing_support
