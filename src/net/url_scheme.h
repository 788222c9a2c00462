// The scheme of a URL as libcurl will read it when it fetches the URL, so
// that a rule about schemes judges exactly what the transfer will do.
#pragma once

#include <string>
#include <string_view>

namespace net {

// The scheme in lower case; a URL without one gets the scheme libcurl
// guesses for it (http for most hosts). Empty when libcurl cannot read the
// URL at all.
std::string UrlScheme(std::string_view url);

}  // namespace net
