// The HRESULT with which a URL binding ends for each way its libcurl
// transfer can end: the INET_E_ code (or the general HRESULT) that a URL
// download on the original platform gives for the same failure, so that the
// default download's result table and retries apply unchanged.
#pragma once

#include <curl/curl.h>

#include "com/hresult.h"

namespace urlbind {

// How the transfer itself ended. S_OK for CURLE_OK and for CURLE_PARTIAL_FILE
// (a body shorter than announced ends the binding without an error; its
// callback sees the short file). E_ABORT for a transfer that we stopped.
com::HRESULT HresultFromCurlCode(CURLcode code);

// The final answer's status once the transfer completed: S_OK for 2xx.
com::HRESULT HresultFromHttpStatus(long status);

}  // namespace urlbind
