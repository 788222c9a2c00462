// The Win32 (WinINet) error that stands for each way a libcurl transfer can
// fail, so that a failed transfer closes with the HRESULT the original's HTTP
// client gives for the same failure.
#pragma once

#include <curl/curl.h>

#include "com/win32_error.h"

namespace downloader {

constexpr com::DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;
constexpr com::DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr com::DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;

// 0 for CURLE_OK and for CURLE_PARTIAL_FILE: a body that ends before its
// announced length is, as for the original client, an early end without an
// error, which the owners resume.
com::DWORD Win32ErrorFromCurl(CURLcode code);

}  // namespace downloader
