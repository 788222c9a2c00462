#pragma once
// The one browser-like user agent of every request this program makes: there
// is no system browser whose user agent we could borrow.

namespace net {

inline constexpr const char* kUserAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";

}  // namespace net
