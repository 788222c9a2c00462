#include "urlbind/package_file_name.h"

#include <curl/curl.h>

namespace urlbind {

std::string PackageFileName(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return {};
  std::string name;
  char* path = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PATH, &path, 0) == CURLUE_OK) {
    const std::string whole(path);
    name = whole.substr(whole.rfind('/') + 1);
  }
  curl_free(path);
  curl_url_cleanup(parsed);
  // The name is used as written; what it decodes to must not be able to name
  // a folder step or another folder either, should anything decode it.
  int length = 0;
  char* decoded = name.empty() ? nullptr : curl_easy_unescape(nullptr, name.c_str(), 0, &length);
  const std::string plain = decoded != nullptr ? std::string(decoded, static_cast<std::size_t>(length)) : name;
  curl_free(decoded);
  if (plain.empty() || plain == "." || plain == ".." ||
      plain.find_first_of(std::string("/\0", 2)) != std::string::npos) {
    return {};
  }
  return name;
}

}  // namespace urlbind
