// The product download's result code for the page, from the engine's
// HRESULT: 0 success, 1 failure while the internet is reachable, 2 not
// found, 3 disk full, 4 download failure or time-out, 5 internet not
// reachable, 6 aborted. Codes 1, 4 and 5 are worth another attempt. A
// package the publisher's statement refuses is 1.
//
// Any thread; it may make a connection check (InternetCheckConnection).
#pragma once

#include <cstdint>
#include <string>

#include "com/hresult.h"

namespace ostrel {

// `downloadFolder` is where the package is written: its file system is the
// one that a download failure may have found full.
std::int32_t MapDownloadResult(com::HRESULT hr, const std::string& url, const std::string& downloadFolder);

// True for the codes that the download tries again.
bool IsRetriedDownloadResult(std::int32_t result);

}  // namespace ostrel
