// Whether the host of a URL can be reached: InternetCheckConnectionW with
// FLAG_ICC_FORCE_CONNECTION, which makes a connection to the URL's host and
// port and sends nothing.
//
// Any thread; blocks for at most the time given.
#pragma once

#include <chrono>
#include <string>

namespace product {

// The check runs on the download worker between attempts, and tear-down
// waits for that worker: a host that drops packets would otherwise hold it
// for the transfers' 60 s connect limit on every attempt. A reachable host
// answers a connection within a few round trips.
inline constexpr std::chrono::seconds kConnectionCheckTimeout{10};

// True when a TCP connection to the host and port of `url` (an http or
// https URL; its scheme's port when it names none) is made within `timeout`,
// through the environment's proxy where one is set, as the transfers go.
// False for anything else, a URL that does not parse among them.
bool InternetCheckConnection(const std::string& url, std::chrono::milliseconds timeout = kConnectionCheckTimeout);

}  // namespace product
