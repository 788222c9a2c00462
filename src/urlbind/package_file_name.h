// The name under which the default download stores a package: the file
// name of its URL.
#pragma once

#include <string>

namespace urlbind {

// The last segment of the URL's path, as it is written in the URL (the
// query and fragment are not part of it). Empty when the URL does not parse
// or the segment, percent-decoded, is "", "." or ".." or holds a "/" or a
// NUL.
std::string PackageFileName(const std::string& url);

}  // namespace urlbind
