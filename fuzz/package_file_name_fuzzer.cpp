// Reads arbitrary text as a package URL: the file name it gives is either
// empty or one plain folder entry, whatever it decodes to.
#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "urlbind/package_file_name.h"
#include "fuzz_check.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const std::string name = urlbind::PackageFileName(url);
  if (name.empty()) return 0;
  Check(name != "." && name != ".." && name.find('/') == std::string::npos);
  int length = 0;
  char* decoded = curl_easy_unescape(nullptr, name.c_str(), 0, &length);
  Check(decoded != nullptr);
  const std::string plain(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  Check(plain != "." && plain != ".." && plain.find_first_of(std::string("/\0", 2)) == std::string::npos);
  return 0;
}
