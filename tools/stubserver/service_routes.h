// The service endpoints beside the packages: POST /v1/token, which answers
// the configured tokenized URL (or the configured fault), and POST
// /v1/logAnalytics and PUT /v1/reportError, which store what they receive
// unless a fault of their path refuses it (an error status or a dropped
// answer: a service that could not take the request).
//
// With a reports folder, every request to these endpoints is stored there as
// two files named by its arrival number and endpoint, for example
// 0003-reportError.request (the request line "METHOD TARGET", then one
// "Name: value" line per header) and 0003-reportError.body (the body's bytes).
#pragma once

#include <httplib.h>

#include "stubserver/request_log.h"
#include "stubserver/server_options.h"

namespace stubserver {

// `options` and `log` outlive the server.
void AddServiceRoutes(httplib::Server& server, const ServerOptions& options, const RequestLog& log);

}  // namespace stubserver
