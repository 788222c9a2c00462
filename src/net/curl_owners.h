// Owners of libcurl's small allocations: a parsed URL, a header list and a
// text that libcurl handed out, each given back the way libcurl wants.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace net {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlListDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

}  // namespace net
