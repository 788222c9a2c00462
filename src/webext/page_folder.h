// The rule that decides which documents get window.external and where the
// view may navigate: a file: URI of a file inside the page folder the host
// was given. Used by both processes, so both apply the same rule.
#pragma once

#include <string>
#include <string_view>

namespace webext {

// folder: an absolute path without a trailing "/". A URI with "..",
// percent-encoded or not, that leaves the folder is outside it.
bool IsInsidePageFolder(std::string_view uri, std::string_view folder);

// True for http and https URIs: the ones that go to the desktop's browser.
bool IsWebUri(std::string_view uri);

}  // namespace webext
