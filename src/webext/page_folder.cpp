#include "webext/page_folder.h"

#include <glib.h>

#include "base/glib_ptr.h"

namespace webext {
namespace {

bool HasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

bool IsInsidePageFolder(std::string_view uri, std::string_view folder) {
  if (folder.empty() || folder.front() != '/' || !HasPrefixIgnoringCase(uri, "file:")) return false;
  std::string plain(uri);
  // The query and fragment name no file.
  plain = plain.substr(0, plain.find_first_of("?#"));
  base::GOwned<char> host;
  const base::GOwned<char> path(g_filename_from_uri(plain.c_str(), host.GetAddressOf(), nullptr));
  // A file on another machine is not in our folder, whatever its path.
  if (!path || (host && g_ascii_strcasecmp(host.Get(), "localhost") != 0)) return false;
  // g_canonicalize_filename folds "." and ".." (after percent-decoding),
  // without touching the disk.
  const base::GOwned<char> canonical(g_canonicalize_filename(path.Get(), "/"));
  const std::string_view p(canonical.Get());
  return p.size() > folder.size() + 1 && p.substr(0, folder.size()) == folder && p[folder.size()] == '/';
}

bool IsWebUri(std::string_view uri) {
  return HasPrefixIgnoringCase(uri, "http:") || HasPrefixIgnoringCase(uri, "https:");
}

}  // namespace webext
