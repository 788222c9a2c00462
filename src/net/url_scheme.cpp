#include "net/url_scheme.h"

#include <curl/curl.h>

#include <cctype>

#include "net/curl_owners.h"

namespace net {

// Blanks are allowed, as in the redirects libcurl reads: a URL a person
// typed with one still names its scheme.
std::string UrlScheme(std::string_view url) {
  const CurlUrl parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(),
                              CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK)
    return {};
  char* text = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &text, 0) != CURLUE_OK || text == nullptr) return {};
  const CurlText owned(text);
  std::string scheme(text);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

}  // namespace net
