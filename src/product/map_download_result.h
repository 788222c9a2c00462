// The product download's result for the page, from the engine's HRESULT.
// kFailureWhileOnline, kDownloadFailureOrTimeout and kNoInternet are worth
// another attempt. A package the publisher's statement refuses is
// kFailureWhileOnline.
//
// Any thread; it may make a connection check (InternetCheckConnection).
#pragma once

#include <string>

#include "com/hresult.h"
#include "pagecodes/download_result.h"

namespace product {

// `downloadFolder` is where the package is written: its file system is the
// one that a download failure may have found full.
pagecodes::DownloadResult MapDownloadResult(com::HRESULT hr, const std::string& url, const std::string& downloadFolder);

// True for the results that the download tries again.
bool IsRetriedDownloadResult(pagecodes::DownloadResult result);

}  // namespace product
